// A name with several addresses, IPv6 and IPv4: they are tried in order
// until one connects; when none does, the error names the last failure.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdResolver.h"
#include "IdTCPClient.h"
#include "Loopback6.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Lines = std::vector<std::string>;

// Makes the name service answer AAddresses for every name while it lives.
class TFixedLookup {
public:
  explicit TFixedLookup(Lines AAddresses) {
    FPrevious = TIdResolver::SetLookup(
        [AAddresses](const std::string&) { return TIdResolver::TAnswer{0, 0, AAddresses}; });
  }
  ~TFixedLookup() {
    TIdResolver::SetLookup(FPrevious);
    TIdResolver::WaitForWorkers(10s);
  }
  TFixedLookup(const TFixedLookup&) = delete;
  TFixedLookup& operator=(const TFixedLookup&) = delete;

private:
  TIdResolver::TLookup FPrevious;
};

// A port where nothing listens, on 127.0.0.1 and on ::1 alike.
int ClosedPort() {
  for (;;) {
    const int port = TTestSocket::Listen("127.0.0.1", 0).LocalPort();
    try {
      TTestSocket::Listen("::1", port);
      return port;  // free on both; closed again when the probe goes
    } catch (const std::runtime_error&) {
    }
  }
}

// How a connect is bounded: by the anti-freeze's default limit, by a limit of its own, or not at all.
struct TMode {
  const char* Name;
  bool AntiFreeze;
  int32_t Timeout;
};
const TMode KModes[] = {{"blocking", false, -1}, {"anti-freeze", true, -1}, {"own limit", false, 5000}};

}  // namespace

TEST(TIdTCPClientAddressList, AnAddressThatRefusesPassesOnToTheNext) {
  SKIP_WITHOUT_LOOPBACK6();
  TScriptedFtpServer server;  // 127.0.0.1 only: ::1 refuses on its port
  TFixedLookup lookup({"::1", "127.0.0.1"});
  for (const TMode& mode : KModes) {
    SCOPED_TRACE(mode.Name);
    std::optional<TIdAntiFreeze> antiFreeze;
    if (mode.AntiFreeze) antiFreeze.emplace();
    TIdTCPClient client;
    TStatusLog log;
    log.Attach(client);
    client.Host = "dual.example";
    client.Port = server.Port();
    client.OpenConnection(mode.Timeout);
    EXPECT_EQ(log.Texts, (Lines{"Resolving hostname dual.example.", "Connecting to ::1.", "Connecting to 127.0.0.1.",
                                "Connected."}));
    EXPECT_EQ(client.IOHandler()->Binding().PeerAddress(), "127.0.0.1");
    EXPECT_EQ(client.ReceiveLine(), "220 Scripted FTP server ready.");
  }
}

TEST(TIdTCPClientAddressList, TheFirstAddressThatConnectsIsUsed) {
  SKIP_WITHOUT_LOOPBACK6();
  TScriptedFtpServer server("::1");
  TFixedLookup lookup({"::1", "127.0.0.1"});
  TIdTCPClient client;
  TStatusLog log;
  log.Attach(client);
  client.Host = "dual.example";
  client.Port = server.Port();
  client.OpenConnection(5000);
  EXPECT_EQ(log.Texts, (Lines{"Resolving hostname dual.example.", "Connecting to ::1.", "Connected."}));
  EXPECT_EQ(client.IOHandler()->Binding().PeerAddress(), "::1");
}

TEST(TIdTCPClientAddressList, WhenNoAddressConnectsTheErrorNamesTheLastFailure) {
  SKIP_WITHOUT_LOOPBACK6();
  const int port = ClosedPort();
  TFixedLookup lookup({"::1", "127.0.0.1"});
  const std::string message =
      "Could not connect to any of the 2 addresses of nowhere.example; the last one, 127.0.0.1, failed with: " +
      SocketErrorText(10061);
  for (const TMode& mode : KModes) {
    SCOPED_TRACE(mode.Name);
    std::optional<TIdAntiFreeze> antiFreeze;
    if (mode.AntiFreeze) antiFreeze.emplace();
    TIdTCPClient client;
    TStatusLog log;
    log.Attach(client);
    client.Host = "nowhere.example";
    client.Port = port;
    const auto start = std::chrono::steady_clock::now();
    const bool timed = mode.AntiFreeze || mode.Timeout > 0;
    if (timed) {
      EXPECT_TRUE(ThrowsWithMessage<EIdConnectException>([&] { client.OpenConnection(mode.Timeout); }, message));
    } else {
      try {
        client.OpenConnection(mode.Timeout);
        ADD_FAILURE() << "connected";
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.SocketErrorCode, 10061);
        EXPECT_EQ(e.Message(), message);
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(log.Texts, (Lines{"Resolving hostname nowhere.example.", "Connecting to ::1.", "Connecting to 127.0.0.1."}));
    EXPECT_FALSE(client.IsConnected());
  }
}

TEST(TIdTCPClientAddressList, ASingleAddressKeepsItsOwnError) {
  TFixedLookup lookup({"127.0.0.1"});
  TIdAntiFreeze antiFreeze;
  TIdTCPClient client;
  client.Host = "one.example";
  client.Port = TTestSocket::Listen("127.0.0.1", 0).LocalPort();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnectException>([&] { client.OpenConnection(); }, SocketErrorText(10061)));
}

TEST(TIdTCPClientAddressList, OneLimitCoversEveryAttempt) {
  // A listener whose accept queue is full: a further connect gets no answer.
  TTestSocket listener = TTestSocket::Listen("127.0.0.1", 0);
  ::listen(listener.Handle(), 0);
  TTestSocket filler = TTestSocket::Connect("127.0.0.1", listener.LocalPort());
  // Were the limit per address, the second attempt would take as long again.
  TFixedLookup lookup({"127.0.0.1", "127.0.0.1"});
  TIdTCPClient client;
  TStatusLog log;
  log.Attach(client);
  client.Host = "slow.example";
  client.Port = listener.LocalPort();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnectTimeout>([&] { client.OpenConnection(600); }, "Connect timed out."));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 1150ms);
  EXPECT_EQ(log.Texts, (Lines{"Resolving hostname slow.example.", "Connecting to 127.0.0.1."}));
}
