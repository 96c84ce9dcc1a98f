// Command and reply exchange on a control connection, against the scripted server.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdTCPClient.h"
#include "ScriptedFtpServer.h"

#include <csignal>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Runs a TIdTCPClient against a scripted FTP server and checks how replies are split into code and
// text, what counts as a refused reply, and how the session ends on a close, reset, timeout or
// oversized input. A test scripts the server first, with On for a command or OnConnect for the
// moment of connection, and then drives the client through SendCommand, ReadReply or ReceiveLine.
// Tests that use OnConnect send their own first bytes, so they call Connect and leave out
// ConnectAndGreet. The fixture shares one server, client, status log and disconnect counter; table
// tests that need a fresh connection per case build their own pair inside the loop.
class ConnectionTest : public ::testing::Test {
protected:
  // Connects to the scripted server (the greeting is left unread).
  void Connect() {
    Conn.Host = Server.Address();
    Conn.Port = Server.Port();
    Conn.OpenConnection();
  }
  // Connects and reads the default greeting.
  void ConnectAndGreet() {
    Connect();
    // Taking the greeting off the stream keeps replies in step: otherwise the first command would
    // be answered by the 220. It also leaves 220 in LastReply, which a later test uses to show
    // that a broken reply changed nothing.
    Conn.ReadReply({220});
  }
  // Counts OnDisconnected and records statuses.
  void Watch() {
    // Call this before connecting. The log then also holds the statuses of connecting, so tests
    // that compare the whole list clear Log.Texts first.
    Log.Attach(Conn);
    Conn.OnDisconnected = [this](TIdComponent*) { ++Disconnects; };
  }

  // Declared before Conn and therefore destroyed after it, so the client goes away while the
  // server still exists.
  TScriptedFtpServer Server;
  TIdTCPClient Conn;
  TStatusLog Log;
  int Disconnects = 0;
};

}  // namespace

TEST_F(ConnectionTest, ReadReplyTableWholeAndOneBytePerReceive) {
  struct Case {
    std::string bytes;
    std::string textCode;
    int32_t code;
    std::vector<std::string> text;
  };
  // The expected texts follow from trimming a line and dropping its first four characters: "Second
  // line" becomes "nd line", and " EPSV" is trimmed to "EPSV", which leaves nothing. Blank lines
  // are skipped, both before and inside a reply. A multi-line reply ends at a line with the
  // opening code and no hyphen, so "330 Other code" is only text, while "ABC" closes "abc" because
  // case is ignored. A code that is not a number counts as 0.
  const Case cases[] = {
      {"200 Command okay.\r\n", "200", 200, {"Command okay."}},
      {"230-Welcome\r\n   \r\nSecond line\r\n230 Done\r\n", "230", 230, {"Welcome", "nd line", "Done"}},
      {"230-Welcome\r\n230\r\n", "230", 230, {"Welcome", ""}},
      {"230-Welcome\r\n230 \r\n", "230", 230, {"Welcome", ""}},
      {"211-Features\r\n EPSV\r\n MDTM\r\n211 End\r\n", "211", 211, {"Features", "", "", "End"}},
      {"220-Hello\r\n220-More\r\n330 Other code\r\n220 Ready\r\n", "220", 220, {"Hello", "More", "Other code", "Ready"}},
      {"abc-start\r\nABC end\r\n", "abc", 0, {"start", "end"}},
      {"220 Bare LF\n", "220", 220, {"Bare LF"}},
      {"220 Two CRs\r\r\n", "220", 220, {"Two CRs"}},
      {"\r\n  \r\n220 After blank lines\r\n", "220", 220, {"After blank lines"}},
      {"220 A lone \r inside\r\n", "220", 220, {"A lone \r inside"}},
      {"Hello world\r\n", "Hell", 0, {"o world"}},
  };
  for (bool split : {false, true}) {
    for (const Case& c : cases) {
      TScriptedFtpServer server;
      server.OnConnect([&](TScriptedFtpSession& s, const std::string&) {
        // One byte per send makes codes, separators and the CR LF pair arrive in separate
        // receives, so the parser has to give the same result when a line is cut at any point.
        if (split) s.SendSplit(c.bytes, 1, 1ms);
        else s.Send(c.bytes);
      });
      TIdTCPClient conn;
      conn.Host = server.Address();
      conn.Port = server.Port();
      conn.OpenConnection();
      // Without a list of accepted codes ReadReply takes any reply, so the rows with code 0 return
      // normally and raise nothing.
      EXPECT_EQ(conn.ReadReply(), static_cast<int16_t>(c.code)) << c.bytes << " split " << split;
      EXPECT_EQ(conn.LastReply.TextCode(), c.textCode) << c.bytes;
      EXPECT_EQ(conn.LastReply.Text, c.text) << c.bytes << " split " << split;
      // An empty buffer shows that the reply was consumed up to and including its last line end.
      EXPECT_TRUE(conn.PendingInput().empty()) << c.bytes;
    }
  }
}

TEST_F(ConnectionTest, TwoRepliesInOneReceiveAreReadOneAtATime) {
  // Both replies go out in one send, so the receive that brings the 331 brings the 230 as well.
  // Reading must stop after the first and keep the rest.
  Server.On("USER", [](TScriptedFtpSession& s, const std::string&) { s.Send("331 Password?\r\n230 Already in.\r\n"); });
  ConnectAndGreet();
  EXPECT_EQ(Conn.SendCommand("USER anna", {230, 331}), 331);
  EXPECT_EQ(Conn.LastReply.Text, std::vector<std::string>{"Password?"});
  // The second reply is already here and is taken without the network.
  EXPECT_EQ(Conn.PendingInput(), "230 Already in.\r\n");
  EXPECT_EQ(Conn.ReadReply({230}), 230);
  EXPECT_EQ(Conn.LastReply.Text, std::vector<std::string>{"Already in."});
}

TEST_F(ConnectionTest, SendCommandAcceptsAnyCodeWithMinusOneOrAnEmptyList) {
  Server.Reply("DELE", "550 No such file.");
  ConnectAndGreet();
  // Neither form names a code to insist on, so the 550 comes back as a return value, where a list
  // such as {200, 250} would raise EIdProtocolReplyError.
  EXPECT_EQ(Conn.SendCommand("DELE a", -1), 550);
  EXPECT_EQ(Conn.SendCommand("DELE b", std::vector<int16_t>{}), 550);
  EXPECT_EQ(Conn.SendCommand("TYPE I", 200), 200);
  EXPECT_EQ(Conn.LastReply.Text, std::vector<std::string>{"Type set."});
}

TEST_F(ConnectionTest, RefusedCodeRaisesReplyErrorAndStaysInStep) {
  struct Case {
    std::string reply;
    int32_t code;
    std::string message;
  };
  // The message is each text line followed by CR LF, without the codes. A bare "421" has one empty
  // text line, so its message is just the CR LF.
  const Case cases[] = {
      {"550 Permission denied.\r\n", 550, "Permission denied.\r\n"},
      {"550-Line one\r\n550 Line two\r\n", 550, "Line one\r\nLine two\r\n"},
      {"421\r\n", 421, "\r\n"},
  };
  ConnectAndGreet();
  for (const Case& c : cases) {
    // Registered anew in each round to send this round's reply. The lambda refers to c, which is
    // still alive when it runs because SendCommand waits for the answer within the same round.
    Server.On("CWD", [&](TScriptedFtpSession& s, const std::string&) { s.Send(c.reply); });
    try {
      Conn.SendCommand("CWD /x", {200, 250});
      ADD_FAILURE() << "no error for " << c.reply;
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyCode, c.code) << c.reply;
      EXPECT_EQ(e.Message(), c.message) << c.reply;
    }
    // LastReply holds the refused reply, and the next command goes through.
    EXPECT_EQ(Conn.LastReply.NumericCode(), c.code);
    EXPECT_EQ(Conn.SendCommand("NOOP", 200), 200) << c.reply;
  }
}

TEST_F(ConnectionTest, CommandLineWithCrLfOrNulIsRefusedBeforeAnythingIsSent) {
  ConnectAndGreet();
  // The explicit length 8 matters: built from the bare literal, the string would stop at the NUL
  // and become the harmless "RETR a". The last two entries show that a line end is refused even at
  // the end of the text or on its own.
  const std::string lines[] = {
      "USER anna\r\nDELE important", "CWD a\nb", std::string("RETR a\0b", 8), "PASS x\r", "\n", "NOOP\r\n",
  };
  for (const std::string& line : lines) {
    EXPECT_TRUE(ThrowsWithMessage<EIdUnsafeCommandLine>([&] { Conn.SendCommand(line, -1); },
                                                        "Command refused: the text contains a line break or NUL character."))
        << line;
  }
  // Still open and in step; the transcript shows only the one good command.
  EXPECT_EQ(Conn.SendCommand("NOOP", 200), 200);
  EXPECT_EQ(Server.Commands(), std::vector<std::string>{"NOOP"});
  EXPECT_EQ(Server.Received(), "NOOP\r\n");
}

TEST_F(ConnectionTest, LineLengthLimitBoundary) {
  const std::string prefix = "220 ";
  struct Case {
    std::string line;  // with its line end
    bool accepted;
  };
  // The limit of 16384 covers what stands before the LF, so a CR counts. The first row has 16383
  // bytes plus CR, exactly 16384, and passes; the second has 16385 and fails; the third has 16384
  // with no CR and passes.
  const Case cases[] = {
      {prefix + std::string(16383 - 4, 'x') + "\r\n", true},   // 16383 bytes before CR LF
      {prefix + std::string(16384 - 4, 'x') + "\r\n", false},  // 16384 bytes plus the CR
      {prefix + std::string(16384 - 4, 'x') + "\n", true},     // 16384 bytes before a bare LF
  };
  for (const Case& c : cases) {
    TScriptedFtpServer server;
    server.OnConnect([&](TScriptedFtpSession& s, const std::string&) { s.Send(c.line); });
    TIdTCPClient conn;
    conn.Host = server.Address();
    conn.Port = server.Port();
    conn.OpenConnection();
    if (c.accepted) {
      EXPECT_EQ(conn.ReadReply({220}), 220) << c.line.size();
      // Expected text length is the line less the four bytes of "220 " and its line end: 16385 - 4
      // - 2 = 16379 in the first row, 16385 - 4 - 1 = 16380 in the third.
      EXPECT_EQ(conn.LastReply.Text.front().size(), c.line.size() - 4 - (c.line.back() == '\n' && c.line[c.line.size() - 2] == '\r' ? 2 : 1));
    } else {
      EXPECT_TRUE(ThrowsWithMessage<EIdReadLnMaxLineLengthExceeded>([&] { conn.ReadReply(); }, "Max line length exceeded."));
      // The line stays pending: the next read meets it again, and the connection stays open.
      EXPECT_TRUE(ThrowsWithMessage<EIdReadLnMaxLineLengthExceeded>([&] { conn.ReadReply(); }, "Max line length exceeded."));
      EXPECT_TRUE(conn.IsConnected());
    }
  }
}

TEST_F(ConnectionTest, SplitModeCutsLongLinesAtTheLimit) {
  Server.OnConnect([](TScriptedFtpSession& s, const std::string&) { s.Send("0123456789abcdefghijXY\r\nnext\r\n"); });
  Connect();
  // The 22 bytes before the line end come out as pieces of 10, 10 and 2. The last piece stops at
  // the real line end, so "next" starts clean with no empty line between.
  Conn.MaxLineLength = 10;
  Conn.MaxLineAction = maSplit;
  EXPECT_EQ(Conn.ReceiveLine(), "0123456789");
  EXPECT_EQ(Conn.ReceiveLine(), "abcdefghij");
  EXPECT_EQ(Conn.ReceiveLine(), "XY");
  EXPECT_EQ(Conn.ReceiveLine(), "next");
}

TEST_F(ConnectionTest, PeerClosingBeforeTheReply) {
  Server.On("PASS", [](TScriptedFtpSession& s, const std::string&) { s.Close(); });
  Watch();
  ConnectAndGreet();
  Log.Texts.clear();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { Conn.SendCommand("PASS x", 230); },
                                                         "Connection Closed Gracefully."));
  EXPECT_EQ(Log.Texts, std::vector<std::string>{"Disconnected."});
  EXPECT_EQ(Disconnects, 1);
  // The session is gone: every later command says so, without a second report.
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Conn.SendCommand("NOOP", 200); }, "Not Connected"));
  EXPECT_FALSE(Conn.IsConnected());
  EXPECT_EQ(Disconnects, 1);
  EXPECT_EQ(Log.Texts.size(), 1u);
}

TEST_F(ConnectionTest, PeerClosingInTheMiddleOfAReplyLine) {
  Server.On("PASS", [](TScriptedFtpSession& s, const std::string&) {
    s.Send("230 Logg");
    // The pause lets the fragment reach the client before the end of the stream, so the close is
    // met with half a line already buffered.
    s.Delay(50ms);
    s.Close();
  });
  Watch();
  ConnectAndGreet();
  Log.Texts.clear();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { Conn.SendCommand("PASS x", 230); },
                                                         "Connection Closed Gracefully."));
  EXPECT_EQ(Log.Texts, std::vector<std::string>{"Disconnected."});
  EXPECT_EQ(Disconnects, 1);
  // The partial line was never taken as a reply.
  EXPECT_EQ(Conn.LastReply.NumericCode(), 220);
}

TEST_F(ConnectionTest, PeerClosingRightAfterAFinalReply) {
  Server.On("USER", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("331 Password required.");
    s.Close();
  });
  Watch();
  ConnectAndGreet();
  EXPECT_EQ(Conn.SendCommand("USER anna", {230, 331}), 331);
  // The close is not noticed yet, so the next line is still sent; its reply is the end of the stream.
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { Conn.SendCommand("PASS x", 230); },
                                                         "Connection Closed Gracefully."));
  // The log was not cleared here and still holds the connecting statuses, so only its last entry
  // is compared.
  EXPECT_EQ(Log.Texts.back(), "Disconnected.");
  EXPECT_EQ(Disconnects, 1);
}

TEST_F(ConnectionTest, PeerResetIsASocketError) {
  Server.On("PASS", [](TScriptedFtpSession& s, const std::string&) { s.Reset(); });
  ConnectAndGreet();
  try {
    Conn.SendCommand("PASS x", 230);
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    // 10054 is the Winsock number for a reset connection. Linux reports its own errno for this, so
    // the client has to translate it before raising.
    EXPECT_EQ(e.SocketErrorCode, 10054);
    EXPECT_STREQ(e.what(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST_F(ConnectionTest, NotConnectedBeforeOpeningAndAfterCloseSession) {
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Conn.SendCommand("NOOP", 200); }, "Not Connected"));
  EXPECT_FALSE(Conn.IsConnected());
  ConnectAndGreet();
  Conn.CloseSession();
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Conn.SendCommand("NOOP", 200); }, "Not Connected"));
  // Reading is refused at once as well; it does not wait for ReadTimeout on a closed session.
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Conn.ReadReply(); }, "Not Connected"));
}

TEST_F(ConnectionTest, CloseSessionReportsAndSendsNothing) {
  Watch();
  ConnectAndGreet();
  EXPECT_EQ(Conn.SendCommand("NOOP", 200), 200);
  Log.Texts.clear();
  Conn.CloseSession();
  EXPECT_EQ(Log.Texts, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
  EXPECT_EQ(Disconnects, 1);
  EXPECT_FALSE(Conn.IsConnected());
  // Waiting for the server to see the end of the session means all bytes have arrived before
  // Received is compared, so a farewell command sent on closing would show up.
  EXPECT_TRUE(Server.WaitForSessionsEnded(1));
  EXPECT_EQ(Server.Received(), "NOOP\r\n");
}

TEST_F(ConnectionTest, ReadTimeoutClosesTheConnectionSoALateReplyIsNeverMisread) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) {
    s.Delay(500ms);
    s.Reply("200 Late.");
  });
  ConnectAndGreet();
  // The limit of 100 ms runs out well before the server answers at 500 ms. Were the connection
  // kept, "200 Late." would be read as the reply to PWD; the transcript below shows that PWD was
  // never sent.
  Conn.ReadTimeout = 100;
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Conn.SendCommand("NOOP", 200); }, "Read Timeout"));
  EXPECT_FALSE(Conn.IsConnected());
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Conn.SendCommand("PWD", 257); }, "Not Connected"));
  EXPECT_EQ(Server.Commands(), std::vector<std::string>{"NOOP"});
}

TEST_F(ConnectionTest, ReadTimeoutHoldsWhileSignalsKeepInterruptingTheWait) {
  Server.On("NOOP", [](TScriptedFtpSession&, const std::string&) {});
  ConnectAndGreet();
  Conn.ReadTimeout = 300;
  // A signal every 5 ms to this thread only, without SA_RESTART, so every
  // wait is cut short over and over; a helper stops it after 10 s at most.
  struct sigaction action {}, previous{};
  // The handler does nothing but must exist, since the default action of SIGUSR2 ends the process.
  // With the flags left at zero, a blocking call returns EINTR and is not restarted.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
  sigevent event{};
  // Aims the timer at this thread alone. A signal sent to the process could land on a server
  // thread and leave the client's wait undisturbed.
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGUSR2;
  event._sigev_un._tid = gettid();
  timer_t timer;
  ASSERT_EQ(timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
  // About 60 signals fall within the 300 ms limit. A wait that began its full timeout again after
  // each one would last until the helper stops the timer.
  const itimerspec every5ms{{0, 5'000'000}, {0, 5'000'000}};
  timer_settime(timer, 0, &every5ms, nullptr);
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
    const itimerspec off{};
    timer_settime(timer, 0, &off, nullptr);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Conn.SendCommand("NOOP", 200); }, "Read Timeout"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The order matters: the helper uses the timer, so it is joined before timer_delete, and the old
  // signal action comes back only once no timer can fire into it.
  done = true;
  stopper.join();
  timer_delete(timer);
  sigaction(SIGUSR2, &previous, nullptr);
  // Ended by its own limit, not by the helper stopping the signals.
  EXPECT_LT(elapsed, 5s);
}

TEST_F(ConnectionTest, AReplyLargerThanOneMebibyteFailsAndCloses) {
  Server.OnConnect([](TScriptedFtpSession& s, const std::string&) {
    s.Send("220-Endless\r\n");
    // Each line is 4 + 1000 + 2 = 1006 bytes, so 1200 of them make 1207200, past the limit of
    // 1048576. The hyphen after 220 keeps the reply open, and the Stopping check ends the loop
    // when the server shuts down.
    const std::string line = "220-" + std::string(1000, 'z') + "\r\n";
    for (int i = 0; i < 1200 && !s.Server().Stopping(); ++i) s.Send(line);
  });
  Connect();
  EXPECT_TRUE(ThrowsWithMessage<EIdReplyTooLarge>([&] { Conn.ReadReply({220}); },
                                                  "Server reply too large (more than 1048576 bytes)."));
  EXPECT_FALSE(Conn.IsConnected());
}

TEST_F(ConnectionTest, EndlessBlankLinesInAReplyFailAndClose) {
  Server.OnConnect([](TScriptedFtpSession& s, const std::string&) {
    s.Send("220-Start\r\n");
    // Blank lines add nothing to the reply's text, so the limit has to count received bytes. 40
    // blocks of 65536 make 2621440, well past one mebibyte.
    const std::string blanks(64 * 1024, '\n');
    for (int i = 0; i < 40 && !s.Server().Stopping(); ++i) s.Send(blanks);
  });
  Connect();
  EXPECT_THROW(Conn.ReadReply({220}), EIdReplyTooLarge);
  EXPECT_FALSE(Conn.IsConnected());
}

TEST_F(ConnectionTest, AReplyJustUnderTheLimitIsRead) {
  // 1000 lines of 1000 bytes: under 1 MiB with their line ends.
  Server.OnConnect([](TScriptedFtpSession& s, const std::string&) {
    std::string reply = "220-Start\r\n";
    for (int i = 0; i < 1000; ++i) reply += std::string(1000, 'k') + "\r\n";
    // In all 11 + 1000 * 1002 + 9 = 1002020 bytes, below 1048576. The text has 1002 lines: the
    // opening one, the thousand and the closing one.
    s.Send(reply + "220 End\r\n");
  });
  Connect();
  EXPECT_EQ(Conn.ReadReply({220}), 220);
  EXPECT_EQ(Conn.LastReply.Text.size(), 1002u);
}

TEST_F(ConnectionTest, ReceiveBytesTakesExactCountsAcrossReceives) {
  // Sent as "abc", "def", "ghi" and "j". Four bytes need two pieces, and the "ef" left over must
  // be kept for the second call.
  Server.OnConnect([](TScriptedFtpSession& s, const std::string&) { s.SendSplit("abcdefghij", 3, 2ms); });
  Connect();
  char buffer[10] = {};
  Conn.ReceiveBytes(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  Conn.ReceiveBytes(buffer, 6);
  EXPECT_EQ(std::string(buffer, 6), "efghij");
  EXPECT_TRUE(Conn.PendingInput().empty());
}

TEST_F(ConnectionTest, SendingToAResetPeerIsASocketErrorNotASignal) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) { s.Reset(); });
  Watch();
  ConnectAndGreet();
  Conn.SendLine("NOOP");  // its reply is never read, so nothing has noticed the reset yet
  ASSERT_TRUE(Server.WaitForSessionsEnded(1));
  // IsConnected gives the client's own view and does not probe the peer, so it stays true until a
  // send or receive fails.
  EXPECT_TRUE(Conn.IsConnected());
  // The next send meets the dead connection (a reset or a broken pipe,
  // never SIGPIPE), and the session is given up and says so.
  try {
    Conn.SendLine("NOOP");
    FAIL() << "no error";
  } catch (const EIdSocketError& e) {
    EXPECT_TRUE(e.SocketErrorCode == 10054 || e.SocketErrorCode == 10058) << e.SocketErrorCode;
    EXPECT_EQ(e.Message(), SocketErrorText(e.SocketErrorCode));
  }
  EXPECT_FALSE(Conn.IsConnected());
  EXPECT_EQ(Log.Texts.back(), "Disconnected.");
  EXPECT_EQ(Disconnects, 1);
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Conn.SendLine("NOOP"); }, "Not Connected"));
}

// A server's idle timeout, as the client sees it before its next command:
// what arrived while nothing was asked. The end of the stream, after a
// farewell reply or not, ends the session (the farewell is logged as a
// reply); bytes without an end stay, whole, for the next reply read.
TEST_F(ConnectionTest, ClosedWhileIdleEndsAClosedSessionAndKeepsOtherBytes) {
  struct Case {
    const char* name;
    std::function<void(TScriptedFtpSession&)> idle;  // the server's doing while the client waits for nothing
    bool closed;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"421, then closed", [](TScriptedFtpSession& s) { s.Send("421 Timeout.\r\n"); s.Close(); }, true, {"421 Timeout."}},
      {"closed", [](TScriptedFtpSession& s) { s.Close(); }, true, {}},
      {"reset", [](TScriptedFtpSession& s) { s.Reset(); }, true, {}},
      {"half a line, then closed", [](TScriptedFtpSession& s) { s.Send("421 Time"); s.Close(); }, true, {}},
      {"a reply, still open", [](TScriptedFtpSession& s) { s.Send("250-Late\r\n250 reply.\r\n"); }, false, {}},
      {"nothing", nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedFtpServer server;
    // IDLE has no reply: the server acts while the client is idle.
    server.On("IDLE", [&](TScriptedFtpSession& s, const std::string&) {
      if (c.idle) c.idle(s);
    });
    TIdTCPClient conn;
    TStatusLog log;
    log.Attach(conn);
    int disconnects = 0;
    conn.OnDisconnected = [&](TIdComponent*) { ++disconnects; };
    std::vector<std::string> logged;
    conn.Host = server.Address();
    conn.Port = server.Port();
    conn.OpenConnection();
    conn.ReadReply({220});
    // Drops the connecting statuses, and OnLog is set only after the greeting has been read, so
    // both lists hold just what happens from here on.
    log.Texts.clear();
    conn.OnLog = [&](TIdComponent*, TIdLogKind AKind, const std::string& AText) {
      if (AKind == lkReply) logged.push_back(AText);
    };
    conn.SendLine("IDLE");
    // These waits make the outcome certain: the command has arrived, a closing server has
    // finished, and its bytes or end of stream can be read at the client. Without them
    // ClosedWhileIdle could look too early. The case where nothing happens skips Readable, which
    // would have nothing to wait for.
    ASSERT_TRUE(server.WaitForCommands(1));
    if (c.closed) {
      ASSERT_TRUE(server.WaitForSessionsEnded(1));
    }
    if (c.idle) {
      ASSERT_TRUE(conn.IOHandler()->Readable(5000));
    }
    // Readable only looks at the socket and takes nothing from it, so ClosedWhileIdle has to fetch
    // the bytes itself.
    ASSERT_TRUE(conn.PendingInput().empty());

    EXPECT_EQ(conn.ClosedWhileIdle(), c.closed);
    EXPECT_EQ(logged, c.logged);
    EXPECT_EQ(conn.SessionLost(), c.closed);
    EXPECT_EQ(disconnects, c.closed ? 1 : 0);
    EXPECT_EQ(log.Texts, c.closed ? std::vector<std::string>{"Disconnected."} : std::vector<std::string>{});
    if (c.closed) {
      // Once is enough: no second report, and the session says it is gone.
      EXPECT_FALSE(conn.ClosedWhileIdle());
      EXPECT_EQ(disconnects, 1);
      EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { conn.SendCommand("NOOP", 200); }, "Not Connected"));
    } else if (c.idle) {
      // ClosedWhileIdle has moved the late reply into the buffer without parsing or logging it,
      // and the next ReadReply takes it from there.
      EXPECT_EQ(conn.PendingInput(), "250-Late\r\n250 reply.\r\n");
      EXPECT_EQ(conn.ReadReply({250}), 250);
      EXPECT_EQ(conn.LastReply.Text, (std::vector<std::string>{"Late", "reply."}));
    }
    if (!c.closed) {
      // With the late reply already read, or none sent, the next answer belongs to NOOP, which
      // shows that the idle check left the session in step.
      EXPECT_EQ(conn.SendCommand("NOOP", 200), 200);
    }
  }
}
