// The FTP session: connect, greeting, log-in in every form, TYPE, SYST, close.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Drives the FTP client through sessions with a scripted server and compares what the server
// received, which statuses were reported and what state the client is left in. The fixture points
// one client at one server and fills in the log-in but opens nothing, so a test can change
// replies, proxy or transfer type before it calls OpenSession. Commands and status texts pile up
// across sessions, so the table tests build a new server and client for each row. Where a test
// must prove that nothing more was sent, it first waits for the server's session to end.
class FtpSessionTest : public ::testing::Test {
protected:
  FtpSessionTest() {
    Ftp.Host = Server.Address();
    Ftp.Port = Server.Port();
    Ftp.Username = "anna";
    Ftp.Password = "secret";
    Log.Attach(Ftp);
    Ftp.OnAfterClientLogin = [this](TIdComponent*) { ++AfterLogin; };
  }

  // Declared before Ftp and so destroyed after it: a test may return with its session open, and
  // the client still goes first.
  TScriptedFtpServer Server;
  TIdFTP Ftp;
  TStatusLog Log;
  int AfterLogin = 0;
};

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(FtpSessionTest, ConstructionDefaults) {
  // A client of its own, because the fixture has already set Port and the log-in on Ftp.
  TIdFTP ftp;
  EXPECT_EQ(ftp.Port, 21);
  EXPECT_FALSE(ftp.Passive);
  EXPECT_EQ(ftp.TransferType(), ftBinary);
  EXPECT_EQ(ftp.ProxySettings().ProxyType, fpcmNone);
  EXPECT_EQ(ftp.ProxySettings().Port, 0);
  EXPECT_EQ(ftp.SystemType(), "");
  EXPECT_FALSE(ftp.ResumeProbed);
  EXPECT_FALSE(ftp.ResumeAllowed);
  EXPECT_EQ(ftp.MaxLineLength, 16384);
  EXPECT_EQ(ftp.MaxLineAction, maException);
  EXPECT_EQ(ftp.ReadTimeout, 0);
  EXPECT_EQ(ftp.RecvBufferSize, 32768);
  EXPECT_EQ(ftp.SendBufferSize, 32768);
}

TEST_F(FtpSessionTest, SuccessfulSessionStatusesAndCommands) {
  Ftp.OpenSession(true, -1);
  EXPECT_EQ(Log.Texts, (Lines{"Connecting to 127.0.0.1.", "Connected.", "Connection established"}));
  EXPECT_EQ(Server.Commands(), (Lines{"USER anna", "PASS secret", "TYPE I", "SYST"}));
  EXPECT_EQ(Ftp.SystemType(), "UNIX Type: L8");
  EXPECT_EQ(Ftp.WelcomeReply.Text, Lines{"Scripted FTP server ready."});
  EXPECT_EQ(Ftp.LoginReply.NumericCode(), 230);
  EXPECT_EQ(AfterLogin, 1);
  Ftp.CloseSession();
  EXPECT_EQ(Log.Texts, (Lines{"Connecting to 127.0.0.1.", "Connected.", "Connection established", "Disconnecting.",
                              "Disconnected."}));
}

TEST_F(FtpSessionTest, MultiLineGreetingIsOneReply) {
  // "220-" marks a line that continues the reply and "220 " the line that ends it. The client must
  // read all three before it goes on, or the rest would be taken for the reply to its next
  // command.
  Server.Greeting("220-Welcome to the server\r\n220-Be nice\r\n220 Ready");
  Ftp.OpenSession(false, -1);
  EXPECT_EQ(Ftp.WelcomeReply.NumericCode(), 220);
  EXPECT_EQ(Ftp.WelcomeReply.Text, (Lines{"Welcome to the server", "Be nice", "Ready"}));
}

// The reply to USER decides the path: 230 skips PASS, 331 leads to it, and 332 or 530 ends the
// log-in with that code in the exception. TYPE and SYST are expected only in the rows that log in.
TEST_F(FtpSessionTest, LoginTable) {
  struct Case {
    std::string user, pass;  // replies
    Lines commands;          // what the server then received
    int32_t failure;         // 0: OpenSession succeeds
  };
  const Case cases[] = {
      {"230 Welcome, no password needed.", "", {"USER anna", "TYPE I", "SYST"}, 0},
      {"331 Password required.", "230 Logged in.", {"USER anna", "PASS secret", "TYPE I", "SYST"}, 0},
      {"331 Password required.", "530 Login incorrect.", {"USER anna", "PASS secret"}, 530},
      {"332 Need account.", "", {"USER anna"}, 332},
      {"331 Password required.", "332 Need account.", {"USER anna", "PASS secret"}, 332},
      {"530 Go away.", "", {"USER anna"}, 530},
  };
  for (const Case& c : cases) {
    TScriptedFtpServer server;
    server.Reply("USER", c.user);
    // The rows with an empty PASS reply end or finish the log-in at USER, so the server's own PASS
    // reply is never used.
    if (!c.pass.empty()) server.Reply("PASS", c.pass);
    TIdFTP ftp;
    TStatusLog log;
    log.Attach(ftp);
    int afterLogin = 0;
    ftp.OnAfterClientLogin = [&](TIdComponent*) { ++afterLogin; };
    ftp.Host = server.Address();
    ftp.Port = server.Port();
    ftp.Username = "anna";
    ftp.Password = "secret";
    if (c.failure == 0) {
      ftp.OpenSession();
      EXPECT_EQ(afterLogin, 1) << c.user;
      EXPECT_TRUE(ftp.IsConnected());
    } else {
      try {
        ftp.OpenSession();
        ADD_FAILURE() << "no error for " << c.user << " / " << c.pass;
      } catch (const EIdProtocolReplyError& e) {
        EXPECT_EQ(e.ReplyCode, c.failure) << c.user;
      }
      EXPECT_EQ(afterLogin, 0) << c.user;
      EXPECT_FALSE(ftp.IsConnected());
      // A failed log-in closes the session by itself and reports the same pair as CloseSession;
      // only these last two texts matter here.
      EXPECT_EQ(Lines(log.Texts.end() - 2, log.Texts.end()), (Lines{"Disconnecting.", "Disconnected."}));
    }
    // After a failure the client has closed the connection, so one session must end; after a
    // success it is still open and none is waited for.
    EXPECT_TRUE(server.WaitForSessionsEnded(c.failure ? 1 : 0));
    EXPECT_EQ(server.Commands(), c.commands) << c.user << " / " << c.pass;
  }
}

TEST_F(FtpSessionTest, WrongPasswordMessage) {
  Server.Reply("PASS", "530 Login incorrect.");
  // The message is the reply's text without its code, with a line break after it.
  EXPECT_TRUE(ThrowsWithMessage<EIdProtocolReplyError>([&] { Ftp.OpenSession(); }, "Login incorrect.\r\n"));
}

// Any text after 215 or 200 is taken as the system type, and of a multi-line reply only the first
// line, here "Windows_NT". A 500 is tolerated and gives "Unknown", while a 502 makes OpenSession
// fail.
TEST_F(FtpSessionTest, SystTable) {
  struct Case {
    std::string reply;
    std::string systemType;  // empty: OpenSession fails
  };
  const Case cases[] = {
      {"215 UNIX Type: L8", "UNIX Type: L8"},
      {"200 Some text here", "Some text here"},
      {"215-Windows_NT\r\n215 more", "Windows_NT"},
      {"500 SYST not understood", "Unknown"},
      {"502 Not implemented", ""},
  };
  for (const Case& c : cases) {
    TScriptedFtpServer server;
    server.Reply("SYST", c.reply);
    TIdFTP ftp;
    ftp.Host = server.Address();
    ftp.Port = server.Port();
    if (c.systemType.empty()) {
      EXPECT_THROW(ftp.OpenSession(), EIdProtocolReplyError) << c.reply;
      EXPECT_FALSE(ftp.IsConnected());
      EXPECT_EQ(ftp.SystemType(), "") << c.reply;
    } else {
      ftp.OpenSession();
      EXPECT_EQ(ftp.SystemType(), c.systemType) << c.reply;
    }
  }
}

TEST_F(FtpSessionTest, TransferTypeIsSentAfterEveryLogin) {
  Ftp.SetTransferType(ftASCII);  // while disconnected: nothing is sent
  EXPECT_TRUE(Server.Commands().empty());
  Ftp.OpenSession();
  Ftp.SetTransferType(ftASCII);  // unchanged: nothing is sent
  Ftp.SetTransferType(ftBinary);
  EXPECT_EQ(Server.Commands(), (Lines{"USER anna", "PASS secret", "TYPE A", "SYST", "TYPE I"}));

  // A refused TYPE fails the whole OpenSession, even though the log-in before it was accepted.
  TScriptedFtpServer refusing;
  refusing.Reply("TYPE", "504 Not that type.");
  TIdFTP ftp;
  ftp.Host = refusing.Address();
  ftp.Port = refusing.Port();
  EXPECT_TRUE(ThrowsWithMessage<EIdProtocolReplyError>([&] { ftp.OpenSession(); }, "Not that type.\r\n"));
  EXPECT_FALSE(ftp.IsConnected());
}

TEST_F(FtpSessionTest, WithoutAutoLoginNothingIsSent) {
  Ftp.OpenSession(true);
  Ftp.CloseSession();
  // If the second session sent SYST, SystemType would turn into "Other" and the check below would
  // notice.
  Server.Reply("SYST", "215 Other");
  Log.Texts.clear();
  Ftp.OpenSession(false);
  EXPECT_EQ(Log.Texts, (Lines{"Connecting to 127.0.0.1.", "Connected."}));
  EXPECT_TRUE(Ftp.IsConnected());
  EXPECT_EQ(Ftp.SystemType(), "UNIX Type: L8");  // kept from the first session
  Ftp.CloseSession();
  EXPECT_TRUE(Server.WaitForSessionsEnded(2));
  // These are USER, PASS, TYPE and SYST of the first session. Both sessions have ended by now, so
  // a command from the second would be counted.
  EXPECT_EQ(Server.Commands().size(), 4u);
}

TEST_F(FtpSessionTest, GreetingOtherThan220Fails) {
  // 120 is a preliminary reply in FTP, yet the client does not wait for a 220 to follow it: it
  // fails as with 421.
  for (const char* greeting : {"421 Too many users", "120 Wait a bit"}) {
    TScriptedFtpServer server;
    server.Greeting(greeting);
    TIdFTP ftp;
    TStatusLog log;
    log.Attach(ftp);
    ftp.Host = server.Address();
    ftp.Port = server.Port();
    try {
      ftp.OpenSession();
      ADD_FAILURE() << greeting;
    } catch (const EIdProtocolReplyError& e) {
      // The first three characters are the code and the text starts after the space: "421 Too many
      // users" gives 421 and "Too many users".
      EXPECT_EQ(e.ReplyCode, std::stoi(std::string(greeting, 3)));
      EXPECT_EQ(e.Message(), std::string(greeting + 4) + "\r\n");
    }
    EXPECT_EQ(log.Texts, (Lines{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}));
    EXPECT_FALSE(ftp.IsConnected());
    EXPECT_TRUE(server.WaitForSessionsEnded(1));
    EXPECT_TRUE(server.Commands().empty());
  }
}

TEST_F(FtpSessionTest, UnresolvableHostStatuses) {
  // The .invalid domain is reserved and never resolves, so the failure comes before "Connecting
  // to" is reported.
  Ftp.Host = "no-such-host.invalid";
  EXPECT_THROW(Ftp.OpenSession(), EIdSocketError);
  EXPECT_EQ(Log.Texts, (Lines{"Resolving hostname no-such-host.invalid.", "Disconnecting.", "Disconnected."}));
  EXPECT_EQ(Ftp.Host, "no-such-host.invalid");
}

TEST_F(FtpSessionTest, RefusedPortStatusesWithTheWindowsAntiFreeze) {
  // It only has to exist during the call; the client is not told about it.
  TIdAntiFreeze antiFreeze;
  // Port 0 lets the system pick a free port. Closing the listener leaves that port with nobody
  // behind it, so the connect is refused.
  TTestSocket probe = TTestSocket::Listen("127.0.0.1", 0);
  Ftp.Port = probe.LocalPort();
  probe.Close();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnectException>([&] { Ftp.OpenSession(true, -1); },
                                                     "Socket Error # 10061\r\nConnection refused."));
  EXPECT_EQ(Log.Texts, (Lines{"Connecting to 127.0.0.1.", "Disconnecting.", "Disconnected."}));
}

TEST_F(FtpSessionTest, CloseSessionBeforeAnyConnectReportsOnly) {
  TIdFTP ftp;
  TStatusLog log;
  log.Attach(ftp);
  // Both statuses come although there was no connection, so "Disconnected." does not prove that a
  // session existed.
  EXPECT_NO_THROW(ftp.CloseSession());
  EXPECT_EQ(log.Texts, (Lines{"Disconnecting.", "Disconnected."}));
}

TEST_F(FtpSessionTest, CloseSessionOnALiveConnectionSendsNothing) {
  Ftp.OpenSession();
  // No QUIT is expected. The bytes are compared once the server's session has ended, so that late
  // ones would count too.
  const std::string before = Server.Received();
  Ftp.CloseSession();
  ASSERT_TRUE(Server.WaitForSessionsEnded(1));
  EXPECT_EQ(Server.Received(), before);
  // What the session learned stays readable after the close; only commands are refused.
  EXPECT_EQ(Ftp.SystemType(), "UNIX Type: L8");
  EXPECT_EQ(Ftp.LoginReply.NumericCode(), 230);
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.SendCommand("NOOP", 200); }, "Not Connected"));
}

TEST_F(FtpSessionTest, OpenSessionWhileOpenFailsAndCloses) {
  Ftp.OpenSession();
  EXPECT_TRUE(ThrowsWithMessage<EIdAlreadyConnected>([&] { Ftp.OpenSession(); }, "Already connected."));
  // The failed second call also closes the session that was already open.
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_F(FtpSessionTest, FailingAfterLoginHandlerClosesTheSession) {
  Ftp.OnAfterClientLogin = [](TIdComponent*) { throw EIdException("handler failed"); };
  EXPECT_TRUE(ThrowsWithMessage<EIdException>([&] { Ftp.OpenSession(); }, "handler failed"));
  EXPECT_FALSE(Ftp.IsConnected());
  // TYPE and SYST are missing because the handler runs between the log-in and them.
  EXPECT_EQ(Server.Commands(), (Lines{"USER anna", "PASS secret"}));
}

TEST_F(FtpSessionTest, ThePasswordIsNeverReported) {
  Ftp.OpenSession();
  Ftp.CloseSession();
  for (const std::string& text : Log.Texts) EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

TEST_F(FtpSessionTest, UnsafeLoginNameIsRefusedAndNothingIsSent) {
  // Sent as it stands, the line break would end the USER line and make the rest a command of its
  // own, DELE.
  Ftp.Username = "anna\r\nDELE important";
  EXPECT_THROW(Ftp.OpenSession(), EIdUnsafeCommandLine);
  EXPECT_FALSE(Ftp.IsConnected());
  ASSERT_TRUE(Server.WaitForSessionsEnded(1));
  // Received is checked rather than Commands, so even the harmless first half of the line would
  // show.
  EXPECT_EQ(Server.Received(), "");
}

TEST_F(FtpSessionTest, ProxyLoginForms) {
  struct Case {
    TIdFtpProxyType type;
    std::string proxyPassword;
    Lines login;
  };
  // This name need not resolve: the client dials the proxy and passes the name on inside the
  // commands.
  const std::string host = "ftp.example.invalid";
  const Case cases[] = {
      {fpcmUserSite, "pp", {"USER pu", "PASS pp", "USER anna@" + host, "PASS secret"}},
      {fpcmSite, "pp", {"USER pu", "PASS pp", "SITE " + host, "USER anna", "PASS secret"}},
      {fpcmOpen, "pp", {"USER pu", "PASS pp", "OPEN " + host, "USER anna", "PASS secret"}},
      {fpcmUserPass, "pp", {"USER anna@pu@" + host, "PASS secret@pp"}},
      {fpcmUserPass, "", {"USER anna@pu@" + host, "PASS secret"}},
      {fpcmTransparent, "pp", {"USER pu", "PASS pp", "USER anna", "PASS secret"}},
  };
  for (const Case& c : cases) {
    TScriptedFtpServer proxy;  // SITE and OPEN get the default 502, which is accepted
    TIdFTP ftp;
    ftp.Host = host;
    ftp.Port = 2121;
    ftp.Username = "anna";
    ftp.Password = "secret";
    ftp.SetProxySettings({"127.0.0.1", "pu", c.proxyPassword, c.type, proxy.Port()});
    ftp.OpenSession();
    Lines expected = c.login;
    expected.insert(expected.end(), {"TYPE I", "SYST"});
    EXPECT_EQ(proxy.Commands(), expected) << int(c.type);
    // Host and Port name the FTP server again.
    EXPECT_EQ(ftp.Host, host);
    EXPECT_EQ(ftp.Port, 2121);
  }
}

TEST_F(FtpSessionTest, ProxyTypeWithoutProxyHostDialsTheServerWithTheProxyForm) {
  Ftp.SetProxySettings({"", "", "", fpcmUserSite, 0});
  Ftp.OpenSession();
  // The form still adds the host to the user name, but without a proxy user the proxy's own USER
  // and PASS are left out.
  EXPECT_EQ(Server.Commands(), (Lines{"USER anna@127.0.0.1", "PASS secret", "TYPE I", "SYST"}));
}

TEST_F(FtpSessionTest, HttpProxyFormIsNotSupported) {
  Ftp.SetProxySettings({"", "", "", fpcmHttpProxyWithFtp, 0});
  EXPECT_TRUE(ThrowsWithMessage<EIdException>([&] { Ftp.OpenSession(); }, "Command not supported."));
  EXPECT_FALSE(Ftp.IsConnected());
  // The form is refused only after the connection was made, so the server sees one session without
  // commands.
  ASSERT_TRUE(Server.WaitForSessionsEnded(1));
  EXPECT_TRUE(Server.Commands().empty());
}

TEST_F(FtpSessionTest, HostAndPortComeBackAfterAFailedProxyConnect) {
  TTestSocket probe = TTestSocket::Listen("127.0.0.1", 0);
  int closed = probe.LocalPort();
  probe.Close();
  Ftp.SetProxySettings({"127.0.0.1", "", "", fpcmSite, closed});
  EXPECT_THROW(Ftp.OpenSession(), EIdSocketError);
  EXPECT_EQ(Ftp.Host, Server.Address());
  EXPECT_EQ(Ftp.Port, Server.Port());
}
