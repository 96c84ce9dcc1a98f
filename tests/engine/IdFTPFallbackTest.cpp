// The data connection modes, and the fallback from active to passive mode
// (dpmActiveThenPassive): a refused PORT, a 425, a server that never
// connects; the session stays passive afterwards and a new one starts active.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Lines = std::vector<std::string>;

// Expected once for each change of mode, so the tests count it as well as compare it.
const std::string KFallbackText = "Active mode failed; using passive mode.";

// A test scripts the server, calls Connect, runs a transfer and then compares two records: Sent()
// for the commands and Log.Texts for the statuses. The order of commands shows at which step the
// active attempt failed and what was repeated.
class FtpFallback : public ::testing::Test {
protected:
  void Connect(TIdDataPortMode AMode = dpmActiveThenPassive) {
    Ftp.DataPortMode = AMode;
    // Far below the engine's default of 10000, with which the tests of a server that does not
    // connect would overrun their 5 s limit.
    Ftp.ActiveConnectTimeout = 300;
    ConnectTo(Ftp, Server);
    // Attached after the log-in, so that Texts begins with the transfer's own statuses.
    Log.Attach(Ftp);
  }

  // The commands after the log-in (USER, PASS, TYPE, SYST), with PORT's
  // argument cut off (its port changes every time).
  Lines Sent() const {
    const Lines all = Server.Commands();
    // The min keeps the iterator within the vector when fewer than four commands came in.
    Lines sent(all.begin() + std::min<size_t>(4, all.size()), all.end());
    for (std::string& line : sent)
      if (line.rfind("PORT ", 0) == 0) line = "PORT";
    return sent;
  }

  // Serves AVerb's first call with AFirst (the active attempt) and every
  // later one as a download of ABytes.
  void FailFirstDownload(const std::string& AVerb, const std::string& ABytes,
                         std::function<void(TScriptedFtpSession&)> AFirst) {
    // The handler outlives this call, so the counter is held by a shared pointer captured by
    // value.
    auto calls = std::make_shared<int>(0);
    Server.On(AVerb, [this, calls, ABytes, AFirst](TScriptedFtpSession& s, const std::string&) {
      // The old value is compared: 0 on the first call, which goes to AFirst, and 1 or more
      // afterwards.
      if ((*calls)++ == 0) return AFirst(s);
      s.Reply("150 Opening data connection.");
      TTestSocket data = Data.Open({});
      data.SendAll(ABytes);
      // In FTP's stream mode the close marks the end of the data.
      data.Close();
      s.Reply("226 Transfer complete.");
    });
  }

  std::string Listing(const std::string& ASpecifier = "") {
    Lines lines;
    Ftp.ListDir(&lines, ASpecifier, true);
    std::string all;
    // Each line gets a bar after it, so lines "a" and "b" give "a|b|" and an empty listing gives
    // "".
    for (const std::string& line : lines) all += line + "|";
    return all;
  }

  TScriptedFtpServer Server;
  // Built from Server, which must therefore be declared first.
  TScriptedData Data{Server};
  TIdFTP Ftp;
  TStatusLog Log;
};

}  // namespace

// Uses an engine of its own that does not connect, so PassiveInUse answers from the settings
// alone. dpmActiveThenPassive counts as active until a fallback has happened, and Passive wins
// over dpmActive.
TEST_F(FtpFallback, TheEngineStartsActiveAndPassiveOverridesTheMode) {
  TIdFTP ftp;
  EXPECT_EQ(ftp.DataPortMode, dpmActive);
  EXPECT_FALSE(ftp.Passive);
  EXPECT_EQ(ftp.ActiveConnectTimeout, 10000);
  EXPECT_FALSE(ftp.PassiveInUse());
  ftp.DataPortMode = dpmActiveThenPassive;
  EXPECT_FALSE(ftp.PassiveInUse());
  ftp.DataPortMode = dpmPassive;
  EXPECT_TRUE(ftp.PassiveInUse());
  ftp.DataPortMode = dpmActive;
  ftp.Passive = true;
  EXPECT_TRUE(ftp.PassiveInUse());
}

TEST_F(FtpFallback, ARefusedPortIsRepeatedInPassiveModeAndTheSessionStaysPassive) {
  Server.Reply("PORT", "500 PORT not allowed.");
  Data.Download("LIST", "a\r\nb\r\n");
  Connect();
  EXPECT_EQ(Listing(), "a|b|");
  // The fallback stays inside one transfer: one start and one end, though two attempts were made.
  EXPECT_EQ(Log.Texts, (Lines{"Starting FTP transfer", KFallbackText, "Transfer complete"}));
  EXPECT_TRUE(Ftp.PassiveInUse());
  // The next transfer goes passive at once.
  EXPECT_EQ(Listing(), "a|b|");
  // LIST is missing after the refused PORT, because the transfer command waits for an accepted
  // data port. The second listing has no PORT at all.
  EXPECT_EQ(Sent(), (Lines{"PORT", "PASV", "LIST", "PASV", "LIST"}));
  EXPECT_EQ(std::count(Log.Texts.begin(), Log.Texts.end(), KFallbackText), 1);
}

TEST_F(FtpFallback, ANewSessionStartsActiveAgain) {
  Server.Reply("PORT", "500 PORT not allowed.");
  Data.Download("LIST", "a\r\n");
  Connect();
  Listing();
  // Without a fallback in the first session the check after the reconnect would prove nothing.
  ASSERT_TRUE(Ftp.PassiveInUse());
  Ftp.CloseSession();
  Ftp.OpenSession();
  EXPECT_FALSE(Ftp.PassiveInUse());
  Listing();
  const Lines all = Server.Commands();
  // The second session's listing ends in PORT, PASV, LIST, so its PORT is third from the end. A
  // session that had stayed passive would have another command there.
  EXPECT_EQ(all[all.size() - 3].rfind("PORT ", 0), 0u) << all[all.size() - 3];
}

// Here PORT is accepted and the failure comes with the transfer command, so the command itself
// must be sent again. Each case has its own server and engine, because a session that fell back
// would not try PORT again.
TEST_F(FtpFallback, A425ToTheTransferCommandIsRepeatedInPassiveMode) {
  struct Case {
    std::string Name;
    std::function<void(TScriptedFtpSession&)> First;
  };
  const std::vector<Case> cases = {
      {"425 at once", [](TScriptedFtpSession& s) { s.Reply("425 Can't open data connection."); }},
      // vsftpd's way: the preliminary reply, then the failure to connect.
      {"150 then 425",
       [](TScriptedFtpSession& s) {
         s.Reply("150 Here comes the directory listing.");
         s.Reply("425 Failed to establish connection.");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedFtpServer server;
    TScriptedData data(server);
    auto calls = std::make_shared<int>(0);
    server.On("RETR", [&, calls](TScriptedFtpSession& s, const std::string&) {
      if ((*calls)++ == 0) return c.First(s);
      s.Reply("150 Opening data connection.");
      TTestSocket channel = data.Open({});
      channel.SendAll("payload");
      channel.Close();
      s.Reply("226 Transfer complete.");
    });
    TIdFTP ftp;
    ftp.DataPortMode = dpmActiveThenPassive;
    ConnectTo(ftp, server);
    TStatusLog log;
    log.Attach(ftp);
    TMemoryStream dest;
    ftp.Retrieve("f", dest, false);
    // Exactly the second attempt's bytes: the failed one left nothing in the stream.
    EXPECT_EQ(std::string(dest.Memory(), static_cast<size_t>(dest.Size())), "payload");
    EXPECT_EQ(log.Texts, (Lines{"Starting FTP transfer", KFallbackText, "Transfer complete"}));
    const Lines all = server.Commands();
    // Four log-in commands, then PORT, RETR, PASV and RETR. An ASSERT, because the next lines
    // index into the list.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[4].rfind("PORT ", 0), 0u);
    // No ABOR: the 425 has already ended the exchange.
    EXPECT_EQ(Lines(all.begin() + 5, all.end()), (Lines{"RETR f", "PASV", "RETR f"}));
    // Gets its own 200 only if the failed attempt's replies were all read, both of them in the
    // "150 then 425" case.
    EXPECT_EQ(ftp.SendCommand("NOOP", 200), 200);
  }
}

TEST_F(FtpFallback, AServerThatNeverConnectsIsAbortedAndTheTransferRepeatedInPassiveMode) {
  FailFirstDownload("LIST", "late\r\n", [](TScriptedFtpSession& s) { s.Reply("150 Opening data connection."); });
  // Two replies to one ABOR: 426 ends the transfer that was announced with 150, 226 answers the
  // ABOR. Both have to be read before PASV, or its reply would be mistaken.
  Server.On("ABOR", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("426 Connection closed; transfer aborted.");
    s.Reply("226 Abort successful.");
  });
  Connect();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Listing(), "late|");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The NOOP between ABOR and PASV is the engine's own; the test sends its NOOP further down.
  EXPECT_EQ(Sent(), (Lines{"PORT", "LIST", "ABOR", "NOOP", "PASV", "LIST"}));
  EXPECT_EQ(Log.Texts, (Lines{"Starting FTP transfer", KFallbackText, "Transfer complete"}));
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

TEST_F(FtpFallback, AnUploadFallsBackWithAllItsBytes) {
  Server.Reply("PORT", "502 Command not implemented.");
  Data.Upload("STOR");
  Connect();
  const std::string bytes(100000, 'u');
  TMemoryStream source;
  source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Writing leaves the position at the end, and the upload has to start from the first byte.
  source.SetPosition(0);
  Ftp.Store(source, "up", false);
  // Compared with == inside EXPECT_TRUE, so a failure does not print 100000 bytes twice.
  EXPECT_TRUE(Data.Uploaded() == bytes);
  // STOR goes out once, after the fallback, so no byte of the source was used up by the active
  // attempt.
  EXPECT_EQ(Sent(), (Lines{"PORT", "PASV", "STOR up"}));
}

TEST_F(FtpFallback, WithoutTheFallbackModeAFailureStaysAFailure) {
  Server.Reply("PORT", "500 PORT not allowed.");
  Data.Download("LIST", "a\r\n");
  Connect(dpmActive);
  EXPECT_THROW(Listing(), EIdProtocolReplyError);
  EXPECT_EQ(Sent(), Lines{"PORT"});
  EXPECT_FALSE(Ftp.PassiveInUse());
  // "Transfer complete" closes the bracket even after an error; it is no sign of success.
  EXPECT_EQ(Log.Texts, (Lines{"Starting FTP transfer", "Transfer complete"}));
}

TEST_F(FtpFallback, OtherFailuresAreNotRepeated) {
  // A refused transfer command other than 425, and a refused REST, are the server's answer about the file.
  Data.Download("RETR", "x", {.Preliminary = "550 No such file."});
  Server.Reply("REST", "502 REST not implemented.");
  Connect();
  TMemoryStream dest;
  EXPECT_THROW(Ftp.Retrieve("f", dest, false), EIdProtocolReplyError);
  EXPECT_THROW(Ftp.DownloadData("RETR f", dest, true), EIdProtocolReplyError);
  // Each transfer stops at its first refusal, with no PASV after it. With true as the last
  // argument REST is sent before RETR, so the refused REST keeps the second RETR from going out.
  EXPECT_EQ(Sent(), (Lines{"PORT", "RETR f", "PORT", "REST 0"}));
  EXPECT_FALSE(Ftp.PassiveInUse());
}

TEST_F(FtpFallback, AServerThatNeitherConnectsNorAnswersABORLosesTheSession) {
  Server.On("LIST", [](TScriptedFtpSession& s, const std::string&) { s.Reply("150 Opening data connection."); });
  // The handler sends nothing, so the engine waits for a reply to ABOR that does not come and has
  // to give up by itself.
  Server.On("ABOR", [](TScriptedFtpSession&, const std::string&) {});
  Connect();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdDataConnectionTimeout>([&] { Listing(); },
                                                          "The server did not open the data connection in time."));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(Ftp.SessionLost());
  EXPECT_FALSE(Ftp.IsConnected());
  EXPECT_EQ(std::count(Log.Texts.begin(), Log.Texts.end(), "Disconnected."), 1);
  // The fallback needs a working control connection, so a lost session must not announce it.
  EXPECT_EQ(std::count(Log.Texts.begin(), Log.Texts.end(), KFallbackText), 0);
}
