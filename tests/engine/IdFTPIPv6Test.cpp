// Sessions over IPv6: an IPv6 literal as the host, EPSV and EPRT (RFC 2428)
// on an IPv6 control connection, malformed EPSV replies, and a real server
// (pyftpdlib) on ::1 in both modes.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "Loopback6.h"
#include "MemoryStream.h"
#include "PyFtpdServer.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Lines = std::vector<std::string>;

// The text is built from pointer and length, not as a C string, so zero bytes inside a binary
// pattern take part in the comparison.
std::string Content(const TMemoryStream& AStream) {
  return std::string(AStream.Memory(), static_cast<size_t>(AStream.Size()));
}

void Fill(TMemoryStream& AStream, const std::string& ABytes) {
  AStream.Write(ABytes.data(), static_cast<int64_t>(ABytes.size()));
  // Writing leaves the position behind the last byte. Without the rewind, a reader that starts at
  // the current position would find nothing to send.
  AStream.SetPosition(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

TEST(FtpTexts, ExtendedPassiveReplies) {
  // The delimiter is whatever character follows the opening parenthesis, not just "|". The last
  // row uses ")" itself, so a parser that stopped at the first closing parenthesis would find no
  // port there. 1 and 65535 are the ends of the valid range, and leading zeros are harmless:
  // "00021" is 21.
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"Entering Extended Passive Mode (|||6446|)", 6446},
      {"Entering extended passive mode (|||1|).", 1},
      {"  (!!!65535!)  ", 65535},
      {"=(###2121#) ok", 2121},
      {"(|||00021|)", 21},
      {"Entering Extended Passive Mode ()))6446)).", 6446},
  };
  for (const auto& [line, port] : cases) EXPECT_EQ(TIdFTP::ParseExtendedPassiveReply(line), port) << line;
}

// The quote runs from behind the first "(" to before the last ")", which is why "(|||6446|) (x)"
// yields "|||6446|) (x". When either parenthesis is absent the whole line is quoted, and an empty
// line adds nothing after the colon. The rows with 1 and with a blank as delimiter are refused
// although all four delimiters match.
TEST(FtpTexts, MalformedExtendedPassiveRepliesAreRefused) {
  // The line, and what the message quotes of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Entering Extended Passive Mode (|||0|)", "|||0|"},
      {"Entering Extended Passive Mode (|||65536|)", "|||65536|"},
      {"Entering Extended Passive Mode (|||99999999999|)", "|||99999999999|"},
      {"Entering Extended Passive Mode (|||-1|)", "|||-1|"},
      {"Entering Extended Passive Mode (|||+21|)", "|||+21|"},
      {"Entering Extended Passive Mode (|||2 1|)", "|||2 1|"},
      {"Entering Extended Passive Mode (|||x|)", "|||x|"},
      {"Entering Extended Passive Mode (||||)", "||||"},
      {"Entering Extended Passive Mode (|||6446)", "|||6446"},
      {"Entering Extended Passive Mode (||6446|)", "||6446|"},
      {"Entering Extended Passive Mode (|!|6446|)", "|!|6446|"},
      {"Entering Extended Passive Mode (|||6446!)", "|||6446!"},
      {"Entering Extended Passive Mode (111211)", "111211"},
      {"Entering Extended Passive Mode (   21 )", "   21 "},
      {"Entering Extended Passive Mode (|||6446|x)", "|||6446|x"},
      {"Entering Extended Passive Mode (|||6446|) (x)", "|||6446|) (x"},
      {"Entering Extended Passive Mode (|||6446||)", "|||6446||"},
      {"Entering Extended Passive Mode (|2|::1|6446|)", "|2|::1|6446|"},
      {"Entering Extended Passive Mode |||6446|", "Entering Extended Passive Mode |||6446|"},
      {"Entering Extended Passive Mode (|||6446|", "Entering Extended Passive Mode (|||6446|"},
      {"", ""},
  };
  for (const auto& [line, quoted] : cases)
    EXPECT_TRUE(ThrowsWithMessage<EIdInvalidPassiveReply>(
        [&] { TIdFTP::ParseExtendedPassiveReply(line); }, "Invalid passive mode reply from the server: " + quoted))
        << line;
}

TEST(FtpTexts, ExtendedPortCommands) {
  const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
      {"::1", 2121, "EPRT |2|::1|2121|"},
      {"2001:db8::7", 65535, "EPRT |2|2001:db8::7|65535|"},
      {"127.0.0.1", 1, "EPRT |1|127.0.0.1|1|"},
  };
  for (const auto& [ip, port, text] : cases) EXPECT_EQ(TIdFTP::ExtendedPortCommand(ip, port), text);
}

// ---------------------------------------------------------------------------
// The scripted server on ::1

class FtpIPv6 : public ::testing::Test {
protected:
  void SetUp() override {
    // This has to come first, because the next line needs an IPv6 loopback to listen on. A skipped
    // test leaves both pointers null, and its body does not run.
    SKIP_WITHOUT_LOOPBACK6();
    Server = std::make_unique<TScriptedFtpServer>("::1");
    Data = std::make_unique<TScriptedData>(*Server);
  }

  // The log is attached before the connection is made; otherwise the status texts of connecting
  // itself would be missing from Log.Texts.
  void Connect(bool APassive) {
    Log.Attach(Ftp);
    ConnectTo(Ftp, *Server, {.Passive = APassive});
  }

  // The commands sent after the log-in (USER, PASS, TYPE, SYST).
  Lines Sent() const {
    // The list is copied once so that both iterators belong to the same vector. The std::min
    // covers a session that broke off during log-in: with only two commands recorded the range
    // starts at the end and the result is empty, not out of bounds.
    const Lines all = Server->Commands();
    return Lines(all.begin() + std::min<size_t>(4, all.size()), all.end());
  }

  TIdFTP Ftp;
  TStatusLog Log;
  // Members are destroyed in reverse order, so Data, which was constructed from a reference to
  // this server, must stay declared after it.
  std::unique_ptr<TScriptedFtpServer> Server;
  std::unique_ptr<TScriptedData> Data;
};

TEST_F(FtpIPv6, AnIPv6LiteralHostIsDialledWithoutALookup) {
  Connect(true);
  // The complete list is compared, so any status text about resolving the host ahead of
  // "Connecting to ::1." would fail the test.
  EXPECT_EQ(Log.Texts, (Lines{"Connecting to ::1.", "Connected.", "Connection established"}));
  // These are the four commands that Sent() cuts off. If the log-in sequence changes, the count
  // there has to change with it.
  EXPECT_EQ(Server->Commands(), (Lines{"USER u", "PASS p", "TYPE I", "SYST"}));
}

TEST_F(FtpIPv6, PassiveModeUsesEPSVToTheControlConnectionsPeer) {
  const std::string bytes = Pattern(100000, 1);
  Data->Download("LIST", "line one\r\nline two\r\n");
  Data->Download("RETR", bytes);
  Data->Upload("STOR");
  Connect(true);
  Lines lines;
  Ftp.ListDir(&lines, "", true);
  EXPECT_EQ(lines, (Lines{"line one", "line two"}));
  TMemoryStream dest;
  Ftp.Retrieve("data.bin", dest, false);
  // A plain equality check inside EXPECT_TRUE keeps a failure from printing 100000 bytes of
  // pattern.
  EXPECT_TRUE(Content(dest) == bytes);
  TMemoryStream source;
  Fill(source, bytes);
  Ftp.Store(source, "up.bin", false);
  EXPECT_TRUE(Data->Uploaded() == bytes);
  // Each transfer asks for a port of its own: three commands that carry data mean three EPSV and,
  // below, three data connections.
  EXPECT_EQ(Sent(), (Lines{"EPSV", "LIST", "EPSV", "RETR data.bin", "EPSV", "STOR up.bin"}));
  EXPECT_EQ(Data->DataConnections(), 3);
}

TEST_F(FtpIPv6, ActiveModeAnnouncesTheListenerWithEPRT) {
  const std::string bytes = Pattern(70000, 2);
  Data->Download("RETR", bytes);
  Data->Upload("STOR");
  Connect(false);
  TMemoryStream dest;
  Ftp.Retrieve("data.bin", dest, false);
  EXPECT_TRUE(Content(dest) == bytes);
  TMemoryStream source;
  Fill(source, bytes);
  Ftp.Store(source, "up.bin", false);
  EXPECT_TRUE(Data->Uploaded() == bytes);
  const Lines sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  // Commands 0 and 2 are the announcements, 1 and 3 the transfers they belong to. The port is
  // taken when listening and cannot be known here, so only the fixed part of the text is compared.
  for (size_t i : {0u, 2u}) {
    // "EPRT |2|::1|<the listener's port>|"
    const std::string& eprt = sent[i];
    // This one is an ASSERT because the substr below starts at 12, the length of this prefix, and
    // would throw on a shorter string.
    ASSERT_EQ(eprt.rfind("EPRT |2|::1|", 0), 0u) << eprt;
    // Subtracting 13 removes the 12 characters of the prefix and the closing "|". For "EPRT
    // |2|::1|50000|", 18 characters long, that leaves the 5 characters "50000".
    const std::string port = eprt.substr(12, eprt.size() - 13);
    EXPECT_EQ(eprt.back(), '|') << eprt;
    EXPECT_GT(std::stoi(port), 0) << eprt;
  }
  EXPECT_EQ(sent[1], "RETR data.bin");
  EXPECT_EQ(sent[3], "STOR up.bin");
}

TEST_F(FtpIPv6, AMalformedEPSVReplyIsRefusedBeforeAnythingIsDialled) {
  Data->PassiveReplyText("229 Entering Extended Passive Mode (|||0|)");
  // LIST is scripted although it must not be reached, so a client that carried on regardless would
  // show up in the checks below.
  Data->Download("LIST", "x\r\n");
  Connect(true);
  EXPECT_TRUE(ThrowsWithMessage<EIdInvalidPassiveReply>([&] { Ftp.ListDir(nullptr, "", true); },
                                                        "Invalid passive mode reply from the server: |||0|"));
  EXPECT_EQ(Data->DataConnections(), 0);
  EXPECT_EQ(Ftp.DataConnection(), nullptr);
  // Nothing else was sent, and the session is still in step.
  EXPECT_EQ(Sent(), Lines{"EPSV"});
  // A reply left unread on the control connection would be taken for the answer to NOOP, and the
  // code would not be 200.
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_F(FtpIPv6, ARefusedEPSVIsAProtocolError) {
  Server->Reply("EPSV", "502 EPSV not implemented.");
  Connect(true);
  TMemoryStream dest;
  EXPECT_THROW(Ftp.Retrieve("f", dest, false), EIdProtocolReplyError);
  // Neither RETR nor PASV follows the refusal. PASV would be of no use here, since its reply has
  // room for an IPv4 address only.
  EXPECT_EQ(Sent(), Lines{"EPSV"});
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

// ---------------------------------------------------------------------------
// pyftpdlib on ::1

class FtpIPv6RealServer : public ::testing::TestWithParam<bool> {
protected:
  // One server process serves both modes. Without an IPv6 loopback the pointer stays null, so
  // SetUp must skip before it touches Server.
  static void SetUpTestSuite() {
    if (HasLoopback6()) Server = std::make_unique<TPyFtpdServer>("::1");
  }
  static void TearDownTestSuite() { Server.reset(); }

  void SetUp() override {
    SKIP_WITHOUT_LOOPBACK6();
    Ftp.Host = "::1";
    Ftp.Port = Server->Port();
    Ftp.Username = Server->User();
    Ftp.Password = Server->Password();
    Ftp.Passive = GetParam();
    Ftp.ReadTimeout = 30000;
    // Set before the session is opened, so Commands also holds the log-in. That is why the test
    // below counts by verb and does not compare the whole list.
    Ftp.OnLog = [this](TIdComponent*, TIdLogKind AKind, const std::string& AText) {
      if (AKind == lkCommand) Commands.push_back(AText);
    };
    Ftp.OpenSession(true, -1);
  }

  // Both modes work on the same server, so the prefix keeps the folder made by one run from
  // colliding with that of the other.
  std::string Name(const std::string& ABase) const { return (GetParam() ? "passive-" : "active-") + ABase; }
  const char* DataCommand() const { return GetParam() ? "EPSV" : "EPRT"; }

  static std::unique_ptr<TPyFtpdServer> Server;
  TIdFTP Ftp;
  Lines Commands;
};

std::unique_ptr<TPyFtpdServer> FtpIPv6RealServer::Server;

INSTANTIATE_TEST_SUITE_P(Modes, FtpIPv6RealServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(FtpIPv6RealServer, ListsDownloadsAndUploadsByteForByte) {
  const std::string dir = Name("v6");
  Ftp.MakeRemoteDir(dir);
  Ftp.EnterDir(dir);
  // The sizes cover an empty file, a single byte, a power of two, and an odd length that is no
  // multiple of any even buffer size.
  for (size_t size : {size_t(0), size_t(1), size_t(32768), size_t(1000003)}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    const std::string down = Pattern(size, static_cast<unsigned>(size));
    // The file is put in place through the server helper, and uploads are read back the same way,
    // so a fault in one direction of the client cannot hide one in the other.
    Server->PutFile(dir + "/down-" + std::to_string(size), down);
    TMemoryStream dest;
    Ftp.Retrieve("down-" + std::to_string(size), dest, false);
    EXPECT_TRUE(Content(dest) == down);

    const std::string up = Pattern(size, static_cast<unsigned>(size) + 7);
    TMemoryStream source;
    Fill(source, up);
    Ftp.Store(source, "up-" + std::to_string(size), false);
    EXPECT_TRUE(Server->GetFile(dir + "/up-" + std::to_string(size)) == up);
  }
  Lines names;
  Ftp.ListDir(&names, "", false);
  // The server may list in any order. Sorting is by plain characters, so "down-1000003" comes
  // before "down-32768".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Lines{"down-0", "down-1", "down-1000003", "down-32768", "up-0", "up-1", "up-1000003",
                          "up-32768"}));
  // Every data connection was opened the RFC 2428 way, never with PASV or PORT.
  const auto count = [&](const char* AVerb) {
    return std::count_if(Commands.begin(), Commands.end(),
                         [&](const std::string& c) { return c.rfind(AVerb, 0) == 0; });
  };
  // Four sizes with one download and one upload each make 8 data connections, and the listing is
  // the ninth.
  EXPECT_EQ(count(DataCommand()), 9);
  EXPECT_EQ(count("PASV") + count("PORT"), 0);
}

TEST_F(FtpIPv6, ARefusedEPRTFallsBackToEPSV) {
  Server->Reply("EPRT", "522 Network protocol not supported, use (1)");
  Data->Download("LIST", "a\r\n");
  // The fallback is tied to this mode: the first attempt is active, and the passive one follows
  // only on refusal.
  Ftp.DataPortMode = dpmActiveThenPassive;
  Connect(false);
  Lines lines;
  Ftp.ListDir(&lines, "", true);
  EXPECT_EQ(lines, Lines{"a"});
  const Lines sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].rfind("EPRT |2|::1|", 0), 0u) << sent[0];
  // The refused EPRT is not repeated, and LIST goes out only once EPSV has supplied a port. The
  // first command is checked by its prefix alone, because its port varies.
  EXPECT_EQ(Lines(sent.begin() + 1, sent.end()), (Lines{"EPSV", "LIST"}));
}
