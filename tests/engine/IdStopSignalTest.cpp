// A stop raised from another thread ends every wait of a connection within a
// moment (the name lookup, the connect, the greeting, a reply, the data and
// the transfer's last reply), and the transfer queue's workers stop with it:
// an item stops wherever it waits, and a queue ended while its connections
// wait for a server that never answers returns at once, its threads ending
// on their own.
#include "EngineTestHelpers.h"
#include "HangingLookup.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdReaper.h"
#include "IdStopSignal.h"
#include "IdTransferQueue.h"
#include "MemoryStream.h"
#include "TestBytes.h"
#include "TreeFtpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Far above what a stop takes, far below the minute that the waits would last without one.
constexpr auto KPromptly = 1s;
// What ending a queue may take on the caller's thread (the bound).
constexpr auto KAtOnce = 100ms;

// Waits (bounded) until APredicate holds.
bool WaitFor(const std::function<bool()>& APredicate) {
  for (int i = 0; i < 2000 && !APredicate(); ++i) std::this_thread::sleep_for(5ms);
  return APredicate();
}

bool Sent(const TScriptedFtpServer& AServer, const std::string& ACommand) {
  for (const std::string& command : AServer.Commands())
    if (command == ACommand) return true;
  return false;
}

// Raises AStop once AWaiting holds and a moment more has passed (the wait is
// under way by then), noting when.
class TStopLater {
public:
  TStopLater(TIdStopSignal& AStop, std::function<bool()> AWaiting)
      : FThread([this, &AStop, waiting = std::move(AWaiting)] {
          FBegan = WaitFor(waiting);
          std::this_thread::sleep_for(100ms);
          FRaised = Clock::now();
          AStop.Raise();
        }) {}
  ~TStopLater() {
    if (FThread.joinable()) FThread.join();
  }
  // How long after the stop the caller's call returned; whether the wait had begun.
  Clock::duration Since() {
    const Clock::time_point now = Clock::now();
    FThread.join();
    return now - FRaised;
  }
  bool Began() const { return FBegan; }

private:
  bool FBegan = false;
  Clock::time_point FRaised;
  std::thread FThread;
};

enum TWaitKind { wkLookup, wkConnect, wkGreeting, wkReply, wkData, wkLastReply };

}  // namespace

TEST(TIdStopSignal, AStopEndsEveryWaitOfAConnectionPromptlyAndClosesIt) {
  const char* names[] = {"lookup", "connect", "greeting", "reply", "data", "last reply"};
  for (TWaitKind kind : {wkLookup, wkConnect, wkGreeting, wkReply, wkData, wkLastReply}) {
    SCOPED_TRACE(names[kind]);
    TTreeFtpServer server;
    server.AddFile("/f", Pattern(100000, 1));
    TSilentListener silent;
    std::optional<THangingLookup> hanging;
    TIdFTP ftp;
    ftp.Host = server.Address();
    ftp.Port = server.Port();
    ftp.Username = "u";
    ftp.Password = "p";
    ftp.Passive = true;
    ftp.ReadTimeout = 60000;
    const auto stop = std::make_shared<TIdStopSignal>();
    ftp.SetStopSignal(stop);
    std::function<bool()> waiting = [] { return true; };
    switch (kind) {
      case wkLookup:
        hanging.emplace();
        ftp.Host = "ftp.example";
        waiting = [&] { return hanging->Started() == 1; };
        break;
      case wkConnect:
        ftp.Host = "127.0.0.1";
        ftp.Port = silent.Listener.LocalPort();
        break;
      case wkGreeting:
        server.OnConnect([](TScriptedFtpSession&, const std::string&) {});
        waiting = [&] { return server.SessionsStarted() == 1; };
        break;
      case wkReply:
        server.On("USER", [](TScriptedFtpSession&, const std::string&) {});
        waiting = [&] { return Sent(server, "USER u"); };
        break;
      case wkData:
        server.PaceAt("/f", 1000, 60s);
        waiting = [&] { return Sent(server, "RETR f"); };
        break;
      case wkLastReply:
        server.WithholdReplyAt("/f");
        waiting = [&] { return Sent(server, "RETR f"); };
        break;
    }
    const bool transfer = kind == wkData || kind == wkLastReply;
    if (transfer) ftp.OpenSession(true, -1);
    TMemoryStream data;
    TStopLater later(*stop, waiting);
    EXPECT_TRUE(ThrowsWithMessage<EIdTransferAborted>(
        [&] { transfer ? ftp.Retrieve("f", data, false) : ftp.OpenSession(true, -1); }, "Transfer aborted"));
    EXPECT_LT(later.Since(), KPromptly);
    EXPECT_TRUE(later.Began());
    EXPECT_FALSE(ftp.IsConnected());
    // Still raised: whatever the connection does next ends at once.
    EXPECT_THROW(ftp.OpenSession(true, -1), EIdTransferAborted);
    stop->Clear();
  }
}

namespace {

class QueueStop : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vondrel-stop-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
    // Accepts connections and never greets while Silent.
    Server.OnConnect([this](TScriptedFtpSession& ASession, const std::string&) {
      if (!Silent) ASession.Reply("220 Ready.");
    });
    Server.AddFile("/a", "alpha");
    Server.AddFile("/b", "beta");
  }
  void TearDown() override { fs::remove_all(Local); }

  std::unique_ptr<TIdTransferQueue> MakeQueue(int AConnections) {
    TIdTransferSettings settings;
    settings.Host = Server.Address();
    settings.Port = Server.Port();
    settings.Username = "u";
    settings.Password = "p";
    settings.Passive = true;
    settings.ReadTimeout = 60000;
    auto queue = std::make_unique<TIdTransferQueue>(settings, AConnections);
    queue->RetryPause = 10ms;
    queue->OnChange = [this](const TIdQueueItem&) { ++Told; };
    return queue;
  }
  TIdQueueItem Download(const std::string& AName) {
    TIdQueueItem item;
    item.RemotePath = "/" + AName;
    item.LocalPath = (Local / AName).string();
    return item;
  }
  static TIdQueueState StateOf(const TIdTransferQueue& AQueue, int AId) {
    for (const TIdQueueItem& item : AQueue.Items())
      if (item.Id == AId) return item.State;
    return TIdQueueState::qsFailed;
  }

  std::atomic<bool> Silent{true};
  std::atomic<int> Told{0};
  TTreeFtpServer Server;
  fs::path Local;
};

}  // namespace

TEST_F(QueueStop, AnItemStopsWhileItsConnectionWaitsForTheGreetingAndGoesAgainOnRetry) {
  auto queue = MakeQueue(1);
  const int a = queue->Add(Download("a"));
  ASSERT_TRUE(WaitFor([&] { return Server.SessionsStarted() == 1; }));
  std::this_thread::sleep_for(100ms);
  const Clock::time_point asked = Clock::now();
  queue->Cancel(a);
  ASSERT_TRUE(WaitFor([&] { return StateOf(*queue, a) == TIdQueueState::qsCancelled; }));
  EXPECT_LT(Clock::now() - asked, KPromptly);
  Silent = false;
  queue->Retry(a);
  queue->WaitUntilSettled();
  EXPECT_EQ(StateOf(*queue, a), TIdQueueState::qsDone);
}

// The window's way (the reaper) and the destructor's: neither waits for the silent server.
TEST_F(QueueStop, AQueueEndedWhileItsConnectionsWaitForASilentServerReturnsAtOnce) {
  for (const bool reaped : {true, false}) {
    SCOPED_TRACE(reaped ? "reaped" : "destroyed");
    const int sessions = Server.SessionsStarted();
    auto queue = MakeQueue(2);
    const int a = queue->Add(Download("a"));
    queue->Add(Download("b"));
    // The scripted server serves one session at a time: the other connection
    // waits in its accept queue, connected and never greeted all the same.
    ASSERT_TRUE(WaitFor([&] { return Server.SessionsStarted() == sessions + 1; }));
    std::this_thread::sleep_for(200ms);
    const Clock::time_point start = Clock::now();
    if (reaped) {
      queue->Stop();
      const std::vector<TIdQueueItem> items = queue->Items();
      TIdReaper::Collect(std::move(queue));
      EXPECT_LT(Clock::now() - start, KAtOnce);
      const int told = Told;
      EXPECT_TRUE(TIdReaper::WaitForAll(2s));
      EXPECT_EQ(Told, told);  // nothing told after Stop
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0].Id, a);
    } else {
      queue.reset();
      EXPECT_LT(Clock::now() - start, KPromptly);
    }
    EXPECT_TRUE(Server.WaitForSessionsEnded(sessions + 2));
  }
  EXPECT_FALSE(fs::exists(Local / "a"));
}
