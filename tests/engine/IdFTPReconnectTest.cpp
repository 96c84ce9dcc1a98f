// What a reconnect after a lost session relies on: the settings survive the
// loss, and a new OpenSession with them goes back to the directory that was open.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <string>
#include <vector>

TEST(FtpReconnect, ALostSessionReopensWithTheSameSettingsAndDirectory) {
  using Lines = std::vector<std::string>;
  TScriptedFtpServer server;
  server.Reply("CWD", "250 Directory changed.");
  server.Reply("PWD", "257 \"/pub/docs\"");
  // The first session's NOOP finds the server gone.
  server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) { s.Close(); });
  TIdFTP ftp;
  ftp.DataPortMode = dpmActiveThenPassive;
  ConnectTo(ftp, server, {.Username = "anna", .Password = "secret"});
  ftp.EnterDir("/pub/docs");
  const std::string open = ftp.CurrentDir();
  EXPECT_THROW(ftp.KeepAlive(), EIdException);
  ASSERT_TRUE(ftp.SessionLost());
  EXPECT_THROW(ftp.CurrentDir(), EIdNotConnected);

  server.Reply("NOOP", "200 OK.");
  ftp.CloseSession();
  ftp.OpenSession();
  ftp.EnterDir(open);
  EXPECT_TRUE(ftp.KeepAlive());
  EXPECT_EQ(server.SessionsStarted(), 2);
  const Lines all = server.Commands();
  const Lines second(all.begin() + 7, all.end());
  EXPECT_EQ(second, (Lines{"USER anna", "PASS secret", "TYPE I", "SYST", "CWD /pub/docs", "NOOP"}));
  EXPECT_EQ(ftp.DataPortMode, dpmActiveThenPassive);
}
