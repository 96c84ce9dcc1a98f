// The session against a real FTP server (pyftpdlib on a loopback port).
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "PyFtpdServer.h"

#include <gtest/gtest.h>

// Walks one session from connection to close, with a refused command in the middle. The status log
// is attached before the session opens, so that it also holds the name lookup and the connection
// steps.
TEST(FtpRealServer, SessionLogInCommandAndClose) {
  TPyFtpdServer server;
  TIdFTP ftp;
  TStatusLog log;
  log.Attach(ftp);
  ftp.Host = "localhost";
  ftp.Port = server.Port();
  ftp.Username = server.User();
  ftp.Password = server.Password();
  ftp.OpenSession(true, -1);
  EXPECT_EQ(ftp.WelcomeReply.NumericCode(), 220);
  EXPECT_EQ(ftp.LoginReply.NumericCode(), 230);
  EXPECT_EQ(ftp.SystemType(), "UNIX Type: L8");
  EXPECT_EQ(ftp.SendCommand("PWD", 257), 257);
  // A 257 reply starts with the path in quotes. Only those three characters are compared, as the
  // wording after them is the server's own.
  EXPECT_EQ(ftp.LastReply.Text.front().substr(0, 3), "\"/\"");
  // A refused command leaves the session usable.
  EXPECT_THROW(ftp.SendCommand("CWD /no-such-dir", {200, 250}), EIdProtocolReplyError);
  // 550 is not among the accepted codes 200 and 250, hence the exception, but the reply stays
  // readable in LastReply.
  EXPECT_EQ(ftp.LastReply.NumericCode(), 550);
  EXPECT_EQ(ftp.SendCommand("NOOP", 200), 200);
  ftp.CloseSession();
  // The list is exact, so the commands in between, refused or not, must add no status text.
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                                 "Connected.", "Connection established", "Disconnecting.",
                                                 "Disconnected."}));
}

TEST(FtpRealServer, WrongPasswordFailsWithTheServersText) {
  TPyFtpdServer server;
  TIdFTP ftp;
  ftp.Host = "127.0.0.1";
  ftp.Port = server.Port();
  ftp.Username = server.User();
  ftp.Password = "wrong";
  // Caught by hand rather than with EXPECT_THROW, because the code and text inside the exception
  // are checked too. The text comes without its code but keeps the line end.
  try {
    ftp.OpenSession();
    FAIL() << "logged in";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 530);
    EXPECT_EQ(e.Message(), "Authentication failed.\r\n");
  }
  // A refused log-in must not leave a half-open session behind.
  EXPECT_FALSE(ftp.IsConnected());
}
