// KeepAlive: a NOOP while the session is idle, nothing while a command or
// transfer runs, and a server that refuses NOOP stops it without ending the
// session.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Lines = std::vector<std::string>;

class FtpKeepAlive : public ::testing::Test {
protected:
  // The commands after the log-in (USER, PASS, TYPE, SYST).
  Lines Sent() const {
    const Lines all = Server.Commands();
    return Lines(all.begin() + std::min<size_t>(4, all.size()), all.end());
  }

  TScriptedFtpServer Server;
  TIdFTP Ftp;
};

}  // namespace

TEST_F(FtpKeepAlive, SendsNoopWhileIdle) {
  ConnectTo(Ftp, Server);
  EXPECT_TRUE(Ftp.KeepAlive());
  EXPECT_TRUE(Ftp.KeepAlive());
  EXPECT_EQ(Sent(), (Lines{"NOOP", "NOOP"}));
  EXPECT_EQ(Ftp.LastReply.NumericCode(), 200);
}

TEST_F(FtpKeepAlive, ARefusedNoopStopsTheKeepAliveButNotTheSession) {
  for (const char* refusal : {"500 NOOP not understood.", "502 Command not implemented.", "421 Go away."}) {
    SCOPED_TRACE(refusal);
    TScriptedFtpServer server;
    server.Reply("NOOP", refusal);
    server.Reply("PWD", "257 \"/home\"");
    TIdFTP ftp;
    ConnectTo(ftp, server);
    EXPECT_FALSE(ftp.KeepAlive());
    EXPECT_FALSE(ftp.KeepAlive());
    const Lines all = server.Commands();
    EXPECT_EQ(Lines(all.begin() + 4, all.end()), Lines{"NOOP"});
    if (std::string(refusal).rfind("421", 0) == 0) {
      // The server closes the session: nothing more to keep alive.
      EXPECT_TRUE(ftp.SessionLost());
      continue;
    }
    EXPECT_EQ(ftp.CurrentDir(), "/home");
    // A new session tries again.
    ftp.CloseSession();
    ftp.OpenSession();
    EXPECT_FALSE(ftp.KeepAlive());
    EXPECT_EQ(server.Commands().back(), "NOOP");
  }
}

TEST_F(FtpKeepAlive, SendsNothingWithoutASession) {
  EXPECT_FALSE(Ftp.KeepAlive());
  ConnectTo(Ftp, Server);
  Ftp.CloseSession();
  EXPECT_FALSE(Ftp.KeepAlive());
  EXPECT_EQ(Sent(), Lines{});
}

TEST_F(FtpKeepAlive, SendsNothingOnceTheServerClosedTheIdleSession) {
  // IDLE has no reply: the server's idle timeout strikes meanwhile.
  Server.On("IDLE", [](TScriptedFtpSession& s, const std::string&) {
    s.Send("421 Timeout.\r\n");
    s.Close();
  });
  ConnectTo(Ftp, Server);
  Ftp.SendLine("IDLE");
  ASSERT_TRUE(Server.WaitForSessionsEnded(1));
  EXPECT_FALSE(Ftp.KeepAlive());
  EXPECT_TRUE(Ftp.SessionLost());
  EXPECT_EQ(Ftp.LastReply.NumericCode(), 421);
  EXPECT_EQ(Sent(), Lines{"IDLE"});
}

TEST_F(FtpKeepAlive, SendsNothingWhileATransferRuns) {
  TScriptedData data(Server);
  data.Download("RETR", std::string(200000, 'k'), {.Chunk = 32768});
  ConnectTo(Ftp, Server, {.Passive = true});
  std::vector<bool> answers;
  // Where the window's timer would run: between chunks of the transfer.
  Ftp.OnWork = [&](TIdComponent*, TWorkMode, int64_t) { answers.push_back(Ftp.KeepAlive()); };
  TMemoryStream dest;
  Ftp.Retrieve("f", dest, false);
  EXPECT_EQ(dest.Size(), 200000);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers, std::vector<bool>(answers.size(), true));
  EXPECT_EQ(Sent(), (Lines{"PASV", "RETR f"}));
}
