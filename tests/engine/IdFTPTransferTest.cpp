// Listings, downloads and uploads over active and passive data connections,
// against the scripted server.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdLineSplitter.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The i / 253 term shifts the sequence a little every 253 bytes, so it does not repeat every 256:
// byte 0 is 0, while byte 256 is (3328 + 1) & 0xFF = 1. Lost, doubled or shifted blocks therefore
// show up in a comparison.
std::string Pattern(size_t ASize) {
  std::string bytes(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) bytes[i] = static_cast<char>((i * 13 + i / 253) & 0xFF);
  return bytes;
}

// Takes the whole stream whatever its position, and by size, so zero bytes in the content are
// kept.
std::string Content(const TMemoryStream& AStream) {
  return std::string(AStream.Memory(), static_cast<size_t>(AStream.Size()));
}

// Writes at the current position and leaves it behind the bytes. An upload in passive mode sends
// from there, so a test that wants the bytes sent has to set it back first.
void Fill(TMemoryStream& AStream, const std::string& ABytes) {
  AStream.Write(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

// A logged-in engine on the scripted server with data connections.
class FtpTransfer : public ::testing::Test {
protected:
  void Connect(bool APassive) {
    ConnectTo(Ftp, Server, {.Passive = APassive});
    // Attached after the log-in, so Log and Work hold only what the transfers report and tests can
    // compare them whole.
    Log.Attach(Ftp);
    Ftp.OnWork = [this](TIdComponent*, TWorkMode, int64_t count) { Work.push_back(count); };
  }

  // The commands sent after the log-in (USER, PASS, TYPE, SYST).
  std::vector<std::string> Sent() const {
    std::vector<std::string> all = Server.Commands();
    return std::vector<std::string>(all.begin() + std::min<size_t>(4, all.size()), all.end());
  }

  TScriptedFtpServer Server;
  // Needs Server, so it must stay declared after it; it scripts the data connection side there,
  // PORT and PASV included.
  TScriptedData Data{Server};
  TIdFTP Ftp;
  TStatusLog Log;
  std::vector<int64_t> Work;
};

// Both modes, for the tests whose outcome must not depend on the mode.
class FtpTransferBothModes : public FtpTransfer, public ::testing::WithParamInterface<bool> {
protected:
  // Logs in before the test body, so scripts are added to a running session here; that works
  // because a handler is needed only once its command arrives.
  void SetUp() override { Connect(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Modes, FtpTransferBothModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

// ---------------------------------------------------------------------------
// Texts

TEST(FtpTexts, SplitLines) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Lines;
  };
  // CR LF, a lone LF and a lone CR each end one line, so CR CR LF LF reads as CR, CR LF, LF: three
  // empty lines. A zero byte ends the text, though the line begun before it still counts. Strings
  // with a zero byte need the explicit length, or the constructor would stop at it. A last line
  // without an ending is kept.
  const std::vector<Case> cases = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r", {"a"}},
      {"\r\r\n\n", {"", "", ""}},
      {std::string("\0abc", 4), {}},
      {"", {}},
      {"\r\n", {""}},
      {"last line without ending", {"last line without ending"}},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {"drwxr-xr-x 2 ftp ftp 4096 Jan 1 00:00 dir name\r\n", {"drwxr-xr-x 2 ftp ftp 4096 Jan 1 00:00 dir name"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdFTP::SplitLines(c.Bytes), c.Lines) << '"' << c.Bytes << '"';
    // A listing arrives in pieces; a CR LF may be cut between two of them.
    for (size_t piece : {1, 2, 3}) {
      TIdLineSplitter splitter;
      std::vector<std::string> handed;
      TIdLineSplitter handing([&handed](std::string_view ALine) { handed.emplace_back(ALine); });
      for (size_t pos = 0; pos < c.Bytes.size(); pos += piece) {
        const int64_t count = static_cast<int64_t>(std::min(piece, c.Bytes.size() - pos));
        splitter.Write(c.Bytes.data() + pos, count);
        handing.Write(c.Bytes.data() + pos, count);
      }
      EXPECT_EQ(splitter.Position(), static_cast<int64_t>(c.Bytes.size()));
      EXPECT_EQ(splitter.TakeLines(), c.Lines) << '"' << c.Bytes << "\" in pieces of " << piece;
      // A splitter with a handler stores no lines itself. The call still has to come before the
      // check of handed: an unfinished last line, like the b in "a\nb", can be handed over only
      // once the text is known to be over.
      EXPECT_TRUE(handing.TakeLines().empty());
      EXPECT_EQ(handed, c.Lines) << '"' << c.Bytes << "\" handed over in pieces of " << piece;
    }
  }
}

TEST(FtpTexts, PassiveReplies) {
  struct Case {
    std::string Line;
    std::string Host;
    int32_t Port;
  };
  // The last two numbers are the port's high and low byte: 19 * 256 + 137 = 5001. The text around
  // the numbers may vary, so the parentheses, the full stop and blanks at either end are optional.
  const std::vector<Case> cases = {
      {"Entering Passive Mode (192,168,1,2,19,137).", "192.168.1.2", 5001},
      {"Entering Passive Mode 192,168,1,2,19,137", "192.168.1.2", 5001},
      {"  Entering Passive Mode (127,0,0,1,0,21)  \t", "127.0.0.1", 21},
      {"=(10,0,0,1,255,255)", "10.0.0.1", 65535},
      {"(10,0,0,1,0,1)", "10.0.0.1", 1},
  };
  for (const Case& c : cases) {
    const TIdPassiveAddress address = TIdFTP::ParsePassiveReply(c.Line);
    EXPECT_EQ(address.Host, c.Host) << c.Line;
    EXPECT_EQ(address.Port, c.Port) << c.Line;
  }
}

TEST(FtpTexts, MalformedAndHostilePassiveRepliesAreRefused) {
  // The port fields must be integers and raise EConvertError with the offending text otherwise. A
  // reply with too few fields yields an empty text, hence the two quotes with nothing between
  // them.
  const std::vector<std::pair<std::string, std::string>> notIntegers = {
      {"Entering Passive Mode (192,168,1,2,19,x)", "'x' is not a valid integer value"},
      {"Entering Passive Mode (192,168,1,2)", "'' is not a valid integer value"},
      {"Entering Passive Mode", "'' is not a valid integer value"},
      {"(1,2,3,4,1 9,137)", "'1 9' is not a valid integer value"},
      {"(1,2,3,4,+-1,137)", "'+-1' is not a valid integer value"},
  };
  for (const auto& [line, message] : notIntegers)
    EXPECT_TRUE(ThrowsWithMessage<EConvertError>([&] { TIdFTP::ParsePassiveReply(line); }, message)) << line;
  // These fail on their values instead: a byte outside 0 to 255, port 0, or a host that is not
  // four numbers. The last case has a good port but a name among the address fields, and must not
  // lead to a connection there.
  const std::vector<std::pair<std::string, std::string>> outOfRange = {
      {"Entering Passive Mode (192,168,1,300,19,137).", "192,168,1,300,19,137"},
      {"Entering Passive Mode (192,168,1,2,0,0).", "192,168,1,2,0,0"},
      {"Entering Passive Mode (192,168,1,2,256,1).", "192,168,1,2,256,1"},
      {"Entering Passive Mode (192,168,1,2,1,256).", "192,168,1,2,1,256"},
      {"Entering Passive Mode (192,168,1,2,-1,5).", "192,168,1,2,-1,5"},
      {"Entering Passive Mode (evil.example,1,2,3,19,137).", "evil.example,1,2,3,19,137"},
  };
  for (const auto& [line, numbers] : outOfRange)
    EXPECT_TRUE(ThrowsWithMessage<EIdInvalidPassiveReply>(
        [&] { TIdFTP::ParsePassiveReply(line); }, "Invalid passive mode reply from the server: " + numbers))
        << line;
}

TEST(FtpTexts, PortCommands) {
  // The port is split into port / 256 and port % 256. 255 and 256 sit on either side of the carry:
  // 0,255 and 1,0.
  const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
      {"10.0.0.5", 5001, "PORT 10,0,0,5,19,137"},
      {"10.0.0.5", 255, "PORT 10,0,0,5,0,255"},
      {"10.0.0.5", 256, "PORT 10,0,0,5,1,0"},
      {"10.0.0.5", 65535, "PORT 10,0,0,5,255,255"},
      {"127.0.0.1", 1, "PORT 127,0,0,1,0,1"},
  };
  for (const auto& [ip, port, text] : cases) EXPECT_EQ(TIdFTP::PortCommand(ip, port), text);
}

// ---------------------------------------------------------------------------
// Commands around the data connection

TEST_F(FtpTransfer, ListDirCommands) {
  struct Case {
    std::string Specifier;
    bool Details;
    std::string Command;
  };
  // Blanks and tabs at the end of the specifier are dropped but those in front are sent, so "  my
  // dir  " gives LIST, its separating blank and two more. An empty specifier adds no blank at all.
  const std::vector<Case> cases = {
      {"", true, "LIST"},
      {"", false, "NLST"},
      {"-la", true, "LIST -la"},
      {"pub", false, "NLST pub"},
      {"  my dir  ", true, "LIST   my dir"},
      {"\tpub\t", false, "NLST \tpub"},
  };
  Data.Download("LIST", "d1\r\nd2\r\n");
  Data.Download("NLST", "n1\r\n");
  Connect(false);
  for (const Case& c : cases) {
    std::vector<std::string> lines{"old"};
    Ftp.ListDir(&lines, c.Specifier, c.Details);
    EXPECT_EQ(Server.Commands().back(), c.Command) << '"' << c.Specifier << '"';
    const std::vector<std::string> expected = c.Details ? std::vector<std::string>{"d1", "d2"} : std::vector<std::string>{"n1"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Ftp.LastListing, lines);
    // Handed over line by line: the same command and lines, LastListing untouched.
    Ftp.LastListing = {"kept"};
    std::vector<std::string> handed;
    Ftp.ListDirLines(c.Specifier, c.Details, [&handed](std::string_view ALine) { handed.emplace_back(ALine); });
    EXPECT_EQ(Server.Commands().back(), c.Command) << '"' << c.Specifier << '"';
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(Ftp.LastListing, std::vector<std::string>{"kept"});
  }
}

TEST_F(FtpTransfer, ListDirWithoutDestinationFillsLastListing) {
  Data.Download("LIST", "only\r\n");
  Connect(true);
  Ftp.ListDir(nullptr, "", true);
  EXPECT_EQ(Ftp.LastListing, std::vector<std::string>{"only"});
}

TEST_F(FtpTransfer, AFailedListingLeavesTheListsAsTheyWere) {
  // The refusal comes in place of the 150, so there is no listing to take over; both lists must
  // keep what they held before the call.
  Data.Download("LIST", "", {.Preliminary = "550 No such directory."});
  Connect(false);
  Ftp.LastListing = {"kept"};
  std::vector<std::string> lines{"mine"};
  EXPECT_THROW(Ftp.ListDir(&lines, "nothere", true), EIdProtocolReplyError);
  EXPECT_EQ(lines, std::vector<std::string>{"mine"});
  EXPECT_EQ(Ftp.LastListing, std::vector<std::string>{"kept"});
}

TEST_F(FtpTransfer, ALineHandlerThatThrowsEndsTheListingWithItsError) {
  Data.Download("LIST", "a\r\nb\r\nc\r\n");
  Connect(true);
  std::vector<std::string> handed;
  // Accepts the first line and throws on the second, in the middle of the listing. The exception
  // has to pass through ListDirLines unchanged, and the data connection must be gone afterwards.
  const auto refuseSecond = [&handed](std::string_view ALine) {
    if (!handed.empty()) throw std::runtime_error("output full");
    handed.emplace_back(ALine);
  };
  EXPECT_TRUE(ThrowsWithMessage<std::runtime_error>([&] { Ftp.ListDirLines("", true, refuseSecond); }, "output full"));
  EXPECT_EQ(handed, std::vector<std::string>{"a"});
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  // The reply to LIST is still owed: the session is given up, not left out of step.
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_F(FtpTransfer, StoreCommands) {
  struct Case {
    std::string Name;
    bool Append;
    std::string Command;
  };
  // An empty name means STOU, where the server picks the name, whatever Append says.
  const std::vector<Case> cases = {
      {"", false, "STOU"},
      {"", true, "STOU"},
      {"file.txt", true, "APPE file.txt"},
      {"file.txt", false, "STOR file.txt"},
      {"with blank.txt", false, "STOR with blank.txt"},
  };
  for (const char* verb : {"STOU", "APPE", "STOR"}) Data.Upload(verb);
  Connect(false);
  for (const Case& c : cases) {
    TMemoryStream source;
    // No step back to position 0 is needed: these uploads are active, and active mode sends the
    // whole source.
    Fill(source, "content of " + c.Command);
    Ftp.Store(source, c.Name, c.Append);
    EXPECT_EQ(Server.Commands().back(), c.Command);
    EXPECT_EQ(Data.Uploaded(), "content of " + c.Command);
  }
}

TEST_F(FtpTransfer, ActiveModeAnnouncesTheControlConnectionsLocalAddress) {
  Data.Download("RETR", "x");
  Connect(false);
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind("PORT 127,0,0,1,", 0), 0u) << sent[0];
  EXPECT_EQ(sent[1], "RETR f");
}

TEST_P(FtpTransferBothModes, DownloadsByteForByteWithStatusesAndWork) {
  const std::string bytes = Pattern(100000);
  Data.Download("RETR", bytes, {.Chunk = 10000});
  TMemoryStream dest;
  Ftp.Retrieve("data.bin", dest, false);
  EXPECT_TRUE(Content(dest) == bytes);
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
  // Work is reported per full 32768 bytes, whatever the size of the pieces the server sends, here
  // 10000. 100000 bytes give three reports; the remaining 1696 bring none.
  EXPECT_EQ(Work, (std::vector<int64_t>{32768, 65536, 98304}));
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_EQ(Sent().back(), "RETR data.bin");
}

TEST_P(FtpTransferBothModes, TwoTransfersEachUseANewDataConnection) {
  Data.Download("RETR", Pattern(40000));
  TMemoryStream first, second;
  Ftp.Retrieve("a", first, false);
  Ftp.Retrieve("b", second, false);
  // Each transfer of 40000 bytes reaches 32768 once; the second entry would be larger if the count
  // ran on from the first transfer.
  EXPECT_EQ(Work, (std::vector<int64_t>{32768, 32768}));
  EXPECT_EQ(Data.DataConnections(), 2);
}

TEST_P(FtpTransferBothModes, UploadsByteForByte) {
  const std::string bytes = Pattern(100000);
  Data.Upload("STOR");
  TMemoryStream source;
  Fill(source, bytes);
  source.SetPosition(0);
  Ftp.Store(source, "up.bin", false);
  EXPECT_TRUE(Data.Uploaded() == bytes);
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
}

TEST_F(FtpTransfer, ActiveUploadSendsTheWholeSourcePassiveFromItsPosition) {
  Data.Upload("STOR");
  Connect(false);
  TMemoryStream source;
  Fill(source, "0123456789");
  // Position 4 tells the modes apart: active mode ignores it and sends ten bytes, passive mode
  // sends the six from 4 on. Passive can be switched between transfers of one session.
  source.SetPosition(4);
  Ftp.Store(source, "a", false);
  EXPECT_EQ(Data.Uploaded(), "0123456789");
  Ftp.Passive = true;
  source.SetPosition(4);
  Ftp.Store(source, "b", false);
  EXPECT_EQ(Data.Uploaded(), "456789");
}

TEST_F(FtpTransfer, PassiveUploadSendsTheCommandBeforeConnecting) {
  Data.Upload("STOR");
  Connect(true);
  TMemoryStream source;
  Fill(source, "x");
  Ftp.Store(source, "a", false);
  // Only the commands are checked here. Fill left the position at the end, so in passive mode the
  // upload itself is empty.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"PASV", "STOR a"}));
}

// ---------------------------------------------------------------------------
// Resume

TEST_F(FtpTransfer, ResumedDownloadSendsRestAfterPortAndBeforeTheCommand) {
  Server.Reply("REST", "350 Restarting.");
  Data.Download("RETR", "tail");
  Connect(false);
  TMemoryStream dest;
  Fill(dest, std::string(1000, 'h'));
  Ftp.Retrieve("f", dest, true);
  const std::vector<std::string> sent = Sent();
  ASSERT_EQ(sent.size(), 5u);
  // REST 1 probes whether the server can restart, and REST 0 sets the offset back. REST 1000, the
  // size of what dest already holds, comes right before RETR, because RFC 959 ties the offset to
  // the command that follows it.
  EXPECT_EQ(sent[0], "REST 1");
  EXPECT_EQ(sent[1], "REST 0");
  EXPECT_EQ(sent[2].rfind("PORT ", 0), 0u);
  EXPECT_EQ(sent[3], "REST 1000");
  EXPECT_EQ(sent[4], "RETR f");
  EXPECT_EQ(Content(dest), std::string(1000, 'h') + "tail");
}

TEST_F(FtpTransfer, ResumedPassiveDownloadSendsRestOnceTheDataConnectionIsOpen) {
  Server.Reply("REST", "350 Restarting.");
  Data.Download("RETR", "tail");
  Connect(true);
  TMemoryStream dest;
  Fill(dest, std::string(1000, 'h'));
  // The data connection exists (and is connected) when REST goes out.
  bool connectedAtRest = false;
  Server.On("REST", [&](TScriptedFtpSession& s, const std::string& argument) {
    if (argument == "1000") connectedAtRest = true;  // the client connected before sending it
    s.Reply("350 Restarting.");
  });
  Ftp.Retrieve("f", dest, true);
  EXPECT_TRUE(connectedAtRest);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"REST 1", "REST 0", "PASV", "REST 1000", "RETR f"}));
  EXPECT_EQ(Content(dest), std::string(1000, 'h') + "tail");
}

TEST_F(FtpTransfer, ResumeIsProbedOnceAndNeverWithoutResume) {
  Server.Reply("REST", "350 Restarting.");
  Data.Download("RETR", "x");
  Connect(false);
  TMemoryStream a, b, c;
  Ftp.Retrieve("f", a, false);
  EXPECT_EQ(Sent().size(), 2u);  // PORT, RETR: no REST at all
  Ftp.Retrieve("f", b, true);
  Ftp.Retrieve("f", c, true);
  int probes = 0;
  // The comparison adds 1 or 0. The probe's result is kept for the session in ResumeProbed and
  // ResumeAllowed, so the second resumed download goes without a probe.
  for (const std::string& command : Sent()) probes += command == "REST 1";
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(Ftp.ResumeProbed);
  EXPECT_TRUE(Ftp.ResumeAllowed);
}

TEST_F(FtpTransfer, ServerWithoutRestartDownloadsWhole) {
  // The 502 answers the probe. The client then gives up on resuming but not on the download: it
  // fetches the file from the start and raises no error.
  Server.Reply("REST", "502 Not implemented.");
  Data.Download("RETR", "whole");
  Connect(false);
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, true);
  EXPECT_FALSE(Ftp.ResumeAllowed);
  EXPECT_EQ(Sent().back(), "RETR f");
  EXPECT_EQ(Content(dest), "whole");
}

// ---------------------------------------------------------------------------
// Final replies and failures

TEST_P(FtpTransferBothModes, AbortedFinalReplyReportsTransferAbortedWithoutError) {
  for (const char* abort : {"426 Connection closed; transfer aborted.", "450 Transfer aborted by the server."}) {
    // An aborted transfer ends in two replies, the abort and a 226. The client has to read both,
    // or the NOOP below would be answered with the 226.
    Data.Download("RETR", "partial", {.Final = {abort, "226 Abort successful."}});
    TMemoryStream dest;
    Log.Texts.clear();
    Ftp.Retrieve("f", dest, false);
    EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete", "Transfer aborted"}));
    // The caller learns that the data is incomplete, with the server's words.
    EXPECT_TRUE(Ftp.ServerAborted()) << abort;
    EXPECT_TRUE(ThrowsWithMessage<EIdServerAborted>([&] { Ftp.CheckTransferComplete(); },
                                                    "The server aborted the transfer: " + std::string(abort + 4)));
    EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);  // in step
  }
  // The next transfer that completes clears it.
  Data.Download("RETR", "whole");
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_FALSE(Ftp.ServerAborted());
  Ftp.CheckTransferComplete();
}

TEST_P(FtpTransferBothModes, RefusedFinalReplyRaisesAfterTransferComplete) {
  Data.Download("RETR", "x", {.Final = {"451 Local error in processing."}});
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdProtocolReplyError>([&] { Ftp.Retrieve("f", dest, false); },
                                                        "Local error in processing.\r\n"));
  // "Transfer complete" marks the end of the data phase, not success: it is logged even though the
  // final reply then raises an error.
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_P(FtpTransferBothModes, RefusedTransferCommandReadsNoFinalReply) {
  // The 550 stands where the 150 would, so no final reply follows; waiting for one would hang
  // until the timeout. OnAfterGet must stay silent and the session stays usable.
  Data.Download("RETR", "", {.Preliminary = "550 No such file."});
  int afterGet = 0;
  Ftp.OnAfterGet = [&](TIdComponent*, TStream&) { ++afterGet; };
  TMemoryStream dest;
  try {
    Ftp.Retrieve("missing", dest, false);
    FAIL() << "no error";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 550);
    EXPECT_EQ(e.Message(), "No such file.\r\n");
  }
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_EQ(afterGet, 0);
  EXPECT_TRUE(Ftp.IsConnected());
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_P(FtpTransferBothModes, AfterGetFiresOnceAfterACompletedDownload) {
  Data.Download("RETR", "abc");
  TMemoryStream dest;
  std::vector<std::string> seen;
  Ftp.OnAfterGet = [&](TIdComponent* sender, TStream& stream) {
    EXPECT_EQ(sender, &Ftp);
    EXPECT_EQ(&stream, &dest);
    seen.push_back(Log.Texts.back());
  };
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(seen, std::vector<std::string>{"Transfer complete"});
}

TEST_P(FtpTransferBothModes, EarlyCloseEndsTheDownloadAndTheFinalReplyDecides) {
  const std::string bytes = Pattern(50000);
  // In plain FTP a closed data connection is the end of the file, so 1000 of 50000 bytes look like
  // a whole download. Only the final reply can say otherwise, and with 226 no error is raised.
  Data.Download("RETR", bytes, {.Final = {"226 Done."}, .CloseAfter = 1000});
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_TRUE(Content(dest) == bytes.substr(0, 1000));
}

TEST_F(FtpTransfer, TransferTypeSetter) {
  Data.Download("RETR", "x", {.Delay = 300ms});
  Connect(false);
  Ftp.SetTransferType(ftBinary);  // unchanged: nothing sent
  EXPECT_TRUE(Sent().empty());
  Ftp.SetTransferType(ftASCII);
  EXPECT_EQ(Sent(), std::vector<std::string>{"TYPE A"});
  EXPECT_EQ(Ftp.TransferType(), ftASCII);

  // During a transfer a change is ignored, and not stored either.
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  antiFreeze.OnProcess = [&](bool) {
    if (Ftp.DataConnection()) Ftp.SetTransferType(ftBinary);
  };
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(Ftp.TransferType(), ftASCII);
  EXPECT_EQ(Sent().back(), "RETR f");

  // Disconnected: stored, sent with the next log-in.
  Ftp.CloseSession();
  Ftp.SetTransferType(ftBinary);
  Ftp.SetTransferType(ftASCII);
  const size_t before = Server.Commands().size();
  Ftp.OpenSession(true, -1);
  const std::vector<std::string> all = Server.Commands();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
            (std::vector<std::string>{"USER u", "PASS p", "TYPE A", "SYST"}));
}

// ---------------------------------------------------------------------------
// A hostile or broken server

TEST_F(FtpTransfer, PassiveModeNeverDialsTheHostThatThePasvReplyNames) {
  // The client takes only the port from the PASV reply and dials the host of the control
  // connection, so a server cannot send it to a third machine. A connection to the advertised
  // address would show in TrapConnected.
  Data.AdvertisePassiveHost("127.0.0.2");
  Data.Download("RETR", "from the real server");
  Connect(true);
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(Content(dest), "from the real server");
  EXPECT_FALSE(Data.TrapConnected());
}

TEST_F(FtpTransfer, OutOfRangePasvReplyFailsBeforeAnyConnect) {
  // 300 does not fit in a byte. The reply is rejected as a whole, before RETR is sent, so no reply
  // is left owing and NOOP gets its own answer.
  Data.PassiveReplyText("227 Entering Passive Mode (127,0,0,1,300,1).");
  Data.Download("RETR", "x");
  Connect(true);
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdInvalidPassiveReply>([&] { Ftp.Retrieve("f", dest, false); },
                                                         "Invalid passive mode reply from the server: 127,0,0,1,300,1"));
  EXPECT_EQ(Sent(), std::vector<std::string>{"PASV"});
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_F(FtpTransfer, MalformedPasvReplyRaisesConvertError) {
  Data.PassiveReplyText("227 Entering Passive Mode (127,0,0,1,x,1).");
  Data.Download("RETR", "x");
  Connect(true);
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EConvertError>([&] { Ftp.Retrieve("f", dest, false); },
                                                "'x' is not a valid integer value"));
}

TEST_F(FtpTransfer, ActiveModeIgnoresAConnectionFromAnotherAddress) {
  // A connection from another address brings EVIL. The client has to drop it and keep listening
  // for the server's own, since whoever can reach the port could otherwise supply the file.
  Data.Download("RETR", "GOOD", {.ForeignBytes = "EVIL"});
  Connect(false);
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(Content(dest), "GOOD");
}

TEST_F(FtpTransfer, ActiveModeTakesAConnectionThatArrivesJustAfterTheFinalReply) {
  // The final reply overtakes the data connection by 50 ms. An engine that gave up at once on
  // reading the reply would lose a transfer that works.
  Data.Download("RETR", "GOOD", {.ConnectAfterFinal = std::chrono::milliseconds(50)});
  Server.Reply("NOOP", "200 OK.");
  Connect(false);
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(Content(dest), "GOOD");
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);  // the transfer's final reply has been read
}

TEST_F(FtpTransfer, ActiveModeRefusesAServerThatConnectsOnlyFromElsewhere) {
  Data.Download("RETR", "EVIL", {.FromIP = "127.0.0.2"});
  Connect(false);
  // Long on purpose: the error must come from the final reply arriving without an accepted
  // connection. Were it the timeout, the exception would be EIdDataConnectionTimeout.
  Ftp.ReadTimeout = 60000;
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdNoDataConnection>([&] { Ftp.Retrieve("f", dest, false); },
                                                      "The server did not open the data connection."));
  EXPECT_EQ(dest.Size(), 0);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);  // the transfer's final reply has been read
}

TEST_F(FtpTransfer, ActiveModeServerThatCannotConnectSaysSoAtOnce) {
  Data.Download("RETR", "x", {.Preliminary = "150 Opening data connection.", .NeverConnect = true});
  // Download above also scripts PORT and PASV; this then replaces just its RETR handler, so the
  // order of the two calls matters. The client must watch the control connection while it listens,
  // and take the 425 as the result.
  Server.On("RETR", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Opening data connection.");
    s.Reply("425 Can't open data connection.");
  });
  Connect(false);
  Ftp.ReadTimeout = 60000;
  TMemoryStream dest;
  try {
    Ftp.Retrieve("f", dest, false);
    FAIL() << "no error";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 425);
    EXPECT_EQ(e.Message(), "Can't open data connection.\r\n");
  }
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer complete"}));
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);  // in step
}

TEST_F(FtpTransfer, ActiveModeReplyArrivingLaterAlsoEndsTheWait) {
  Server.On("STOR", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Opening data connection.");
    s.Delay(std::chrono::milliseconds(100));
    s.Reply("425 Can't open data connection.");
  });
  Data.Download("NOOP", "");  // PORT and PASV handlers only
  // Must follow the Download call, which put a transfer handler on NOOP.
  Server.Reply("NOOP", "200 OK.");
  Connect(false);
  Ftp.ReadTimeout = 60000;
  TMemoryStream source;
  source.Write("abc", 3);
  EXPECT_THROW(Ftp.Store(source, "f", false), EIdProtocolReplyError);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_F(FtpTransfer, ServerThatNeverConnectsGivesABoundedClearError) {
  Data.Download("LIST", "x", {.NeverConnect = true});
  Connect(false);
  // With neither a data connection nor a final reply, only this limit of 300 ends the wait.
  Ftp.ReadTimeout = 300;
  int workEnds = 0;
  Ftp.OnWorkEnd = [&](TIdComponent*, TWorkMode) { ++workEnds; };
  EXPECT_TRUE(ThrowsWithMessage<EIdDataConnectionTimeout>([&] { Ftp.ListDir(nullptr, "", true); },
                                                           "The server did not open the data connection in time."));
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Disconnected.", "Transfer complete"}));
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  // Its reply to LIST may still come: the session is given up (and says so), not left out of step.
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_P(FtpTransferBothModes, DataConnectionThatStopsMovingEndsAfterReadTimeout) {
  Data.Download("RETR", "some bytes", {.Stall = true});
  Ftp.ReadTimeout = 300;
  int workEnds = 0;
  Ftp.OnWorkEnd = [&](TIdComponent*, TWorkMode) { ++workEnds; };
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Ftp.Retrieve("f", dest, false); }, "Read Timeout"));
  // The work events stay paired on failure too: one end, even though the transfer broke off.
  EXPECT_EQ(workEnds, 1);
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Disconnected.", "Transfer complete"}));
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_P(FtpTransferBothModes, UploadThatStopsMovingEndsAfterReadTimeout) {
  Data.Upload("STOR", {.StallUpload = true});
  Ftp.ReadTimeout = 300;
  TMemoryStream source;
  const std::string block(1 << 20, 'u');
  // 64 blocks of 1 MiB are 64 MiB, meant to be more than the socket buffers take in, so that
  // sending really blocks when the server stops reading.
  for (int i = 0; i < 64; ++i) Fill(source, block);
  source.SetPosition(0);
  EXPECT_THROW(Ftp.Store(source, "big", false), EIdWriteTimeout);
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_FALSE(Ftp.IsConnected());
}

// ---------------------------------------------------------------------------
// The window's waits

TEST_P(FtpTransferBothModes, CancelWaitEndsAListingThatNeverEnds) {
  Data.Download("LIST", "first line\r\n", {.Stall = true});
  Ftp.ReadTimeout = 60000;
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  antiFreeze.OnProcess = [&](bool) {
    // The window's Disconnect: end the wait, then close the session.
    if (Ftp.Waiting()) {
      Ftp.CancelWait();
      Ftp.CloseSession();
    }
  };
  std::vector<std::string> lines;
  // The listing's end is taken as such; its final reply then finds the session closed.
  EXPECT_THROW(Ftp.ListDir(&lines, "", true), EIdNotConnected);
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_P(FtpTransferBothModes, CloseSessionAloneEndsATransfersWait) {
  Data.Download("LIST", "first line\r\n", {.Stall = true});
  Ftp.ReadTimeout = 60000;
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  antiFreeze.OnProcess = [&](bool) {
    // No CancelWait first: closing from inside the callback must end the wait itself, although
    // ListDir is still on the call stack. The listing then fails with EIdNotConnected when it
    // wants its final reply.
    if (Ftp.Waiting()) Ftp.CloseSession();
  };
  EXPECT_THROW(Ftp.ListDir(nullptr, "", true), EIdNotConnected);
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
}

TEST_P(FtpTransferBothModes, CancelWaitEndsTheWaitForTheServersConnection) {
  Data.Download("LIST", "x", {.NeverConnect = true});
  // With a limit this long, a quick end can only come from CancelWait, which shows as
  // EIdConnClosedGracefully and not as a timeout.
  Ftp.ReadTimeout = 60000;
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  antiFreeze.OnProcess = [&](bool) {
    if (Ftp.Waiting()) Ftp.CancelWait();
  };
  EXPECT_THROW(Ftp.ListDir(nullptr, "", true), EIdConnClosedGracefully);
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
}

TEST_P(FtpTransferBothModes, NoOtherCommandRunsDuringATransfer) {
  Data.Download("RETR", "payload", {.Delay = 200ms});
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  std::vector<std::string> refused;
  antiFreeze.OnProcess = [&](bool) {
    // Tries once, and only while a transfer is open. The calls below run inside the outer
    // Retrieve, so without the busy check their commands and replies would mix with the
    // transfer's.
    if (!Ftp.DataConnection() || !refused.empty()) return;
    TMemoryStream other;
    try {
      Ftp.Retrieve("other", other, false);
    } catch (const EIdConnectionBusy& e) {
      refused.push_back(e.what());
    }
    try {
      Ftp.EnterDir("/elsewhere");
    } catch (const EIdConnectionBusy& e) {
      refused.push_back(e.what());
    }
  };
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(Content(dest), "payload");
  EXPECT_EQ(refused.size(), 2u);
  for (const std::string& command : Sent()) EXPECT_TRUE(command.find("other") == std::string::npos &&
                                                        command.find("CWD") == std::string::npos) << command;
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_P(FtpTransferBothModes, AbortTransferEndsTheDownloadWithTransferAborted) {
  Data.Download("RETR", "first part", {.Stall = true});
  // RFC 959 4.1.3: the aborted transfer's 426, then the ABOR's own 226.
  Server.Reply("ABOR", "426 Transfer aborted.\r\n226 ABOR command successful.");
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 20;
  antiFreeze.OnProcess = [&](bool) {
    if (Ftp.Waiting() && Ftp.DataConnection()) Ftp.AbortTransfer();
  };
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdTransferAborted>([&] { Ftp.Retrieve("f", dest, false); }, "Transfer aborted"));
  // What had arrived before the abort stays in dest; the exception does not undo it.
  EXPECT_EQ(Content(dest), "first part");
  // The person's own abort is no news from the server.
  EXPECT_FALSE(Ftp.ServerAborted());
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Starting FTP transfer", "Transfer aborted"}));
  // NOOP after ABOR's replies proves that no late reply is left.
  const std::vector<std::string> sent = Sent();
  // The engine sends this NOOP itself after ABOR: servers differ in how many replies an abort
  // brings, and the NOOP's 200 marks the end of them. The list was taken before the test's own
  // NOOP below.
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()), (std::vector<std::string>{"ABOR", "NOOP"}));
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

}  // namespace
