// Opening a connection: name rules, statuses, binding, refusals and time limits.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdTCPClient.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// A loopback port where nothing listens.
int ClosedPort() {
  // Port 0 lets the system choose a free port. Nothing holds it after the return, so callers use
  // it at once.
  TTestSocket probe = TTestSocket::Listen("127.0.0.1", 0);
  return probe.LocalPort();  // closed when probe goes
}

}  // namespace

TEST(TIdTCPClient, IsDottedQuadTable) {
  // The table covers the edges of the rule: 255 passes and 256 does not, three or five fields
  // fail, and neither a trailing blank nor a trailing dot is trimmed.
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},      {"127.0.0.1", true},   {"0.0.0.0", true},    {"255.255.255.255", true},
      {"10.0.0", false},       {"10.0.0.1.5", false}, {"256.0.0.1", false}, {"1.2.3.-1", false},
      {"a.b.c.d", false},      {"", false},           {"1..2.3", false},    {"localhost", false},
      {"1.2.3.4 ", false},     {"1.2.3.", false},
  };
  for (const auto& [text, quad] : cases) EXPECT_EQ(TIdTCPClient::IsDottedQuad(text), quad) << text;
}

TEST(TIdTCPClient, ResolveAddressRules) {
  // The answer has to be the IPv4 address in any spelling, even on a machine where localhost also
  // stands for ::1.
  for (const char* name : {"localhost", "LOCALHOST", "LocalHost"})
    EXPECT_EQ(TIdTCPClient::ResolveAddress(name), "127.0.0.1") << name;
  EXPECT_EQ(TIdTCPClient::ResolveAddress("10.1.2.3"), "10.1.2.3");
  try {
    // The top-level name invalid is reserved and is never given out, so the lookup has to fail on
    // any network.
    TIdTCPClient::ResolveAddress("no-such-host.invalid");
    FAIL() << "resolved";
  } catch (const EIdSocketError& e) {
    // 11001 where the resolver answers; the other lookup numbers where it cannot be reached.
    EXPECT_GE(e.SocketErrorCode, 11001);
    EXPECT_LE(e.SocketErrorCode, 11004);
    EXPECT_EQ(e.Message(), SocketErrorText(e.SocketErrorCode));
  }
}

TEST(TIdTCPClient, StatusesForANameAndForADottedQuad) {
  TScriptedFtpServer server;
  struct Case {
    std::string host;
    std::vector<std::string> statuses;
  };
  // A name gets a resolving status that shows it as typed, while a dotted quad needs no lookup and
  // so has one status less.
  const Case cases[] = {
      {"LocalHost", {"Resolving hostname LocalHost.", "Connecting to 127.0.0.1.", "Connected."}},
      {"127.0.0.1", {"Connecting to 127.0.0.1.", "Connected."}},
      // Fields with leading zeros are still decimal: this is 127.0.0.1, dialled as typed.
      {"127.000.000.001", {"Connecting to 127.000.000.001.", "Connected."}},
  };
  for (const Case& c : cases) {
    TIdTCPClient conn;
    TStatusLog log;
    log.Attach(conn);
    // Counted rather than flagged, so that a second call of the event for one connection would be
    // noticed.
    int connected = 0;
    conn.OnConnected = [&](TIdComponent*) { ++connected; };
    conn.Host = c.host;
    conn.Port = server.Port();
    conn.OpenConnection();
    EXPECT_EQ(log.Texts, c.statuses) << c.host;
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(conn.IsConnected());
  }
}

TEST(TIdTCPClient, UnresolvableNameFailsBeforeConnecting) {
  TIdTCPClient conn;
  TStatusLog log;
  log.Attach(conn);
  conn.Host = "no-such-host.invalid";
  // Never dialled: the lookup fails first, which is why the log below ends before any connecting
  // status.
  conn.Port = 21;
  EXPECT_THROW(conn.OpenConnection(), EIdSocketError);
  EXPECT_EQ(log.Texts, std::vector<std::string>{"Resolving hostname no-such-host.invalid."});
  EXPECT_FALSE(conn.IsConnected());
}

TEST(TIdTCPClient, RefusedConnectIsASocketErrorWithoutAntiFreeze) {
  TIdTCPClient conn;
  conn.Host = "127.0.0.1";
  conn.Port = ClosedPort();
  try {
    conn.OpenConnection();
    FAIL() << "connected";
  } catch (const EIdSocketError& e) {
    // 10061 is the Winsock number for a refused connection; the engine reports that number instead
    // of the system's own errno.
    EXPECT_EQ(e.SocketErrorCode, 10061);
    EXPECT_STREQ(e.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(conn.IsConnected());
}

TEST(TIdTCPClient, RefusedConnectIsAConnectExceptionWithAntiFreeze) {
  // Nothing refers to this object again; that it exists on this thread is enough to change how the
  // client connects.
  TIdAntiFreeze antiFreeze;
  // Negative, zero and positive limits must all lead to the same class of exception. The text is
  // the one from the test above; only the class differs.
  for (int32_t timeout : {-1, 0, 5000, -2}) {
    TIdTCPClient conn;
    conn.Host = "127.0.0.1";
    conn.Port = ClosedPort();
    EXPECT_TRUE(ThrowsWithMessage<EIdConnectException>([&] { conn.OpenConnection(timeout); },
                                                        "Socket Error # 10061\r\nConnection refused."))
        << timeout;
    EXPECT_FALSE(conn.IsConnected());
  }
}

TEST(TIdTCPClient, AlreadyConnectedLeavesTheConnectionAlone) {
  TScriptedFtpServer server;
  TIdTCPClient conn;
  conn.Host = "127.0.0.1";
  conn.Port = server.Port();
  conn.OpenConnection();
  EXPECT_TRUE(ThrowsWithMessage<EIdAlreadyConnected>([&] { conn.OpenConnection(); }, "Already connected."));
  // The greeting was left unread until now, so receiving it after the refused second open shows
  // that the connection lost nothing; the NOOP shows that it still works both ways.
  EXPECT_EQ(conn.ReadReply({220}), 220);
  EXPECT_EQ(conn.SendCommand("NOOP", 200), 200);
}

TEST(TIdTCPClient, ReopensAClosedConnectionOnItsTransport) {
  TScriptedFtpServer server;
  TIdTCPClient conn;
  conn.Host = "127.0.0.1";
  conn.Port = server.Port();
  conn.OpenConnection();
  // Kept for the comparison below: closing must not discard the transport, and the next open has
  // to use the same one again.
  auto transport = conn.IOHandler();
  conn.CloseTransport();
  EXPECT_FALSE(conn.IsConnected());
  conn.OpenConnection();
  EXPECT_EQ(conn.IOHandler(), transport);
  // This reads the greeting of the second connection; the first was closed without reading its
  // own.
  EXPECT_EQ(conn.ReadReply({220}), 220);
}

TEST(TIdTCPClient, BindsTheLocalAddressAndReportsAPortInUse) {
  TScriptedFtpServer server;
  std::string seen;
  server.OnConnect([&](TScriptedFtpSession& s, const std::string&) {
    seen = s.ClientAddress();
    s.Reply("220 Hi");
  });
  TIdTCPClient conn;
  conn.Host = "127.0.0.1";
  conn.Port = server.Port();
  conn.BoundIP = "127.0.0.2";
  conn.OpenConnection();
  // Also a point of order: the handler stores the address before it replies, so seen is set once
  // the greeting has arrived.
  conn.ReadReply({220});
  EXPECT_EQ(seen, "127.0.0.2");

  // Has to stay open to the end of the test, because it is what makes the port below unavailable.
  TTestSocket taken = TTestSocket::Listen("127.0.0.1", 0);
  TIdTCPClient other;
  other.Host = "127.0.0.1";
  other.Port = server.Port();
  other.BoundIP = "127.0.0.1";
  other.BoundPort = taken.LocalPort();
  EXPECT_TRUE(ThrowsWithMessage<EIdCouldNotBindSocket>([&] { other.OpenConnection(); },
                                                       "Could not bind socket. Address and port are already in use."));
  EXPECT_FALSE(other.IsConnected());
}

TEST(TIdTCPClient, ConnectWithoutAnswerTimesOutAndProcessesMessages) {
  TSilentListener silent;
  TIdAntiFreeze antiFreeze;
  int processed = 0;
  antiFreeze.OnProcess = [&](bool) { ++processed; };
  TIdTCPClient conn;
  conn.Host = "127.0.0.1";
  conn.Port = silent.Listener.LocalPort();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnectTimeout>([&] { conn.OpenConnection(400); }, "Connect timed out."));
  // Only a lower bound, as the number of calls during 400 ms depends on timing.
  EXPECT_GE(processed, 1);
  EXPECT_FALSE(conn.IsConnected());
}

TEST(TIdTCPClient, CancelWaitEndsAConnectAtOnce) {
  TSilentListener silent;
  TIdAntiFreeze antiFreeze;
  TIdTCPClient conn;
  // Called from within the wait inside OpenConnection, so the very first call already cancels it.
  antiFreeze.OnProcess = [&](bool) { conn.CancelWait(); };
  conn.Host = "127.0.0.1";
  conn.Port = silent.Listener.LocalPort();
  auto start = std::chrono::steady_clock::now();
  // A cancelled connect ends as a graceful close and not as a timeout, so callers can tell the two
  // apart.
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { conn.OpenConnection(-1); },
                                                         "Connection Closed Gracefully."));
  // Far below the 120 s limit: the first slice ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  EXPECT_FALSE(conn.IsConnected());
}

TEST(TIdTCPClient, NoAntiFreezeOnAnotherThread) {
  // An anti-freeze created on another thread never runs on this one.
  std::unique_ptr<TIdAntiFreeze> antiFreeze;
  // The thread has ended after the join, but the object lives on here. What counts for ShouldUse
  // is therefore the thread that created it, not whether one exists.
  std::thread([&] { antiFreeze = std::make_unique<TIdAntiFreeze>(); }).join();
  int processed = 0;
  antiFreeze->OnProcess = [&](bool) { ++processed; };
  EXPECT_FALSE(TIdAntiFreeze::ShouldUse());
  TIdTCPClient conn;
  conn.Host = "127.0.0.1";
  conn.Port = ClosedPort();
  // Without the anti-freeze in use a refusal is the plain socket error.
  EXPECT_THROW(conn.OpenConnection(), EIdSocketError);
  EXPECT_EQ(processed, 0);
}

TEST(TIdTCPClient, ACommandFromTheHandlerDuringAConnectIsRefused) {
  TSilentListener silent;
  TIdAntiFreeze antiFreeze;
  TIdTCPClient conn;
  int refused = 0;
  // Runs in the middle of OpenConnection, so the command would re-enter a client that is still
  // connecting. The exception is caught here to keep it from leaving the handler and ending the
  // wait.
  antiFreeze.OnProcess = [&](bool) {
    try {
      conn.SendCommand("NOOP", 200);
    } catch (const EIdConnectionBusy&) {
      ++refused;
    }
  };
  conn.Host = "127.0.0.1";
  conn.Port = silent.Listener.LocalPort();
  // The refused commands leave the wait undisturbed: it still ends with its own timeout after 300
  // ms.
  EXPECT_THROW(conn.OpenConnection(300), EIdConnectTimeout);
  EXPECT_GE(refused, 1);
}
