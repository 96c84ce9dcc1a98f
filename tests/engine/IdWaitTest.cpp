// The engine's one wait (TIdWait) and the cadence of the anti-freeze: the
// deadline holds even while the window's handler takes time, the window is
// processed while data keeps flowing, a handler ends a wait at once, a send
// to a server that stopped reading ends, and a hanging name lookup neither
// freezes the window nor outlasts the connect limit.
#include "EngineTestHelpers.h"
#include "HangingLookup.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdTCPClient.h"
#include "IdWait.h"
#include "MemoryStream.h"
#include "TestSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Both ends of a pipe: the read end becomes readable when the test writes.
struct TPipe {
  TIdFileDescriptor Read, Write;
  TPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Read.Reset(fds[0]);
    Write.Reset(fds[1]);
  }
  void Poke() { EXPECT_EQ(::write(Write.Get(), "x", 1), 1); }
};

std::chrono::milliseconds Since(Clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AStart);
}

}  // namespace

TEST(TIdWait, ReadyTimeoutAndClosedWithoutAnAntiFreeze) {
  TPipe pipe;
  TIdWaitItem item{&pipe.Read, POLLIN};
  EXPECT_EQ(TIdWait::Wait(item, TIdWait::After(0)), wrTimeout);
  EXPECT_EQ(TIdWait::Wait(item, TIdWait::After(30)), wrTimeout);
  pipe.Poke();
  EXPECT_EQ(TIdWait::Wait(item, std::nullopt), wrReady);
  EXPECT_TRUE(item.REvents & POLLIN);
  // A deadline already passed still sees what is ready.
  EXPECT_EQ(TIdWait::Wait(item, Clock::now() - 1s), wrReady);
  pipe.Read.Close();
  EXPECT_EQ(TIdWait::Wait(item, std::nullopt), wrClosed);
}

TEST(TIdWait, OnlyTheReadyItemReportsEvents) {
  TPipe a, b;
  TIdWaitItem items[2] = {{&a.Read, POLLIN}, {&b.Read, POLLIN}};
  b.Poke();
  EXPECT_EQ(TIdWait::Wait(items, 2, TIdWait::After(5000)), wrReady);
  EXPECT_EQ(items[0].REvents, 0);
  EXPECT_TRUE(items[1].REvents & POLLIN);
}

TEST(TIdWait, TheHandlersTimeCountsAgainstTheDeadline) {
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 50;
  int runs = 0;
  antiFreeze.OnProcess = [&](bool) {
    ++runs;
    std::this_thread::sleep_for(200ms);
  };
  TPipe pipe;
  TIdWaitItem item{&pipe.Read, POLLIN};
  const auto start = Clock::now();
  EXPECT_EQ(TIdWait::Wait(item, TIdWait::After(300)), wrTimeout);
  const auto took = Since(start);
  EXPECT_GE(took, 300ms);
  // Waiting 300 ms besides the handler's runs would take 700 ms or more.
  EXPECT_LT(took, 550ms) << took.count();
  EXPECT_GE(runs, 1);
}

TEST(TIdWait, TheHandlerRunsByTimeWhetherOrNotDataCame) {
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 10;  // below the floor: every 50 ms
  EXPECT_EQ(antiFreeze.Interval(), TIdAntiFreeze::MinInterval);
  antiFreeze.IdleTimeOut = 10000;
  EXPECT_EQ(antiFreeze.Interval(), TIdAntiFreeze::MaxInterval);
  antiFreeze.IdleTimeOut = 250;
  EXPECT_EQ(antiFreeze.Interval(), 100ms);

  antiFreeze.IdleTimeOut = 50;
  int runs = 0;
  antiFreeze.OnProcess = [&](bool) { ++runs; };
  TPipe pipe;
  TIdWaitItem item{&pipe.Read, POLLIN};
  // Nothing comes for 400 ms: several runs, not one per wait.
  EXPECT_EQ(TIdWait::Wait(item, TIdWait::After(400)), wrTimeout);
  EXPECT_GE(runs, 3);
  EXPECT_LE(runs, 8);
  // A wait answered at once right after the engine came back runs none.
  std::this_thread::sleep_for(200ms);
  runs = 0;
  pipe.Poke();
  EXPECT_EQ(TIdWait::Wait(item, std::nullopt), wrReady);
  EXPECT_EQ(runs, 0);
  // Unless the application asked for a run after every wait that brought something.
  antiFreeze.OnlyWhenIdle = false;
  EXPECT_EQ(TIdWait::Wait(item, std::nullopt), wrReady);
  EXPECT_EQ(runs, 1);
}

TEST(TIdWait, ClosingAWatchedDescriptorInTheHandlerEndsTheWaitAtOnce) {
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 50;
  TPipe pipe, cancel;
  int runs = 0;
  antiFreeze.OnProcess = [&](bool) {
    ++runs;
    cancel.Read.Close();
  };
  // The second item is only watched for being closed, as a name lookup
  // watches its connection's socket.
  TIdWaitItem items[2] = {{&pipe.Read, POLLIN}, {&cancel.Read, 0}};
  const auto start = Clock::now();
  EXPECT_EQ(TIdWait::Wait(items, 2, std::nullopt), wrClosed);
  EXPECT_EQ(runs, 1);
  EXPECT_LT(Since(start), 2s);
}

TEST(TIdWait, AWaitInsideTheHandlerDoesNotRunItAgain) {
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 50;
  TPipe outer, inner;
  int runs = 0, depth = 0, deepest = 0;
  antiFreeze.OnProcess = [&](bool) {
    ++runs;
    deepest = std::max(deepest, ++depth);
    TIdWaitItem item{&inner.Read, POLLIN};
    EXPECT_EQ(TIdWait::Wait(item, TIdWait::After(120)), wrTimeout);
    --depth;
  };
  TIdWaitItem item{&outer.Read, POLLIN};
  EXPECT_EQ(TIdWait::Wait(item, TIdWait::After(300)), wrTimeout);
  EXPECT_GE(runs, 1);
  EXPECT_EQ(deepest, 1);
}

TEST(TIdWait, WhatTheHandlerThrowsLeavesTheWait) {
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 50;
  antiFreeze.OnProcess = [](bool) { throw EIdException("window closed"); };
  TPipe pipe;
  TIdWaitItem item{&pipe.Read, POLLIN};
  EXPECT_TRUE(ThrowsWithMessage<EIdException>([&] { TIdWait::Wait(item, std::nullopt); }, "window closed"));
}

// ---------------------------------------------------------------------------
// Connections over the wait

namespace {

// A client connection, its peer's end, and an anti-freeze counting its runs.
class WaitingConnection : public ::testing::Test {
protected:
  void SetUp() override {
    AntiFreeze.IdleTimeOut = 50;
    AntiFreeze.OnProcess = [this](bool) { ++Runs; };
    Peer = ConnectToPeer(Client);
    Runs = 0;
  }
  void TearDown() override {
    Stop = true;
    if (PeerThread.joinable()) PeerThread.join();
  }
  // The peer sends APiece every AEvery for AFor, then closes.
  void PeerTrickles(std::string APiece, std::chrono::milliseconds AEvery, std::chrono::milliseconds AFor) {
    PeerThread = std::thread([this, APiece, AEvery, AFor] {
      const auto end = Clock::now() + AFor;
      while (!Stop && Clock::now() < end && Peer.SendAll(APiece)) std::this_thread::sleep_for(AEvery);
      Peer.Close();
    });
  }

  TIdAntiFreeze AntiFreeze;
  int Runs = 0;
  TIdTCPClient Client;
  TTestSocket Peer;
  std::thread PeerThread;
  std::atomic<bool> Stop{false};
};

}  // namespace

TEST_F(WaitingConnection, ADownloadWhoseDataKeepsComingProcessesTheWindow) {
  // 2000 bytes every 5 ms for 1.5 s: never a pause as long as an interval.
  PeerTrickles(std::string(2000, 'd'), 5ms, 1500ms);
  TMemoryStream dest;
  Client.ReceiveUntilClose(dest);
  EXPECT_GT(dest.Size(), 0);
  // About 30 at 50 ms; before, a steady stream processed nothing at all.
  EXPECT_GE(Runs, 5);
}

// A destination slower than the network (5 ms per 32 KiB, however large the
// writes): the data is always there, so the download never waits at all.
class TSlowStream : public TMemoryStream {
public:
  void Write(const void* ABuffer, int64_t ACount) override {
    std::this_thread::sleep_for(5ms * ((ACount + 32767) / 32768));
    TMemoryStream::Write(ABuffer, ACount);
  }
};

TEST_F(WaitingConnection, ADownloadThatNeverWaitsStillProcessesTheWindow) {
  // 6 MiB at once: the socket buffers hold it long before the slow
  // destination has taken it (about a second).
  const std::string bytes(6 * 1024 * 1024, 'd');
  PeerThread = std::thread([this, bytes] {
    Peer.SendAll(bytes);
    Peer.Close();
  });
  // The handler runs as inside any wait: a second exchange is refused.
  int refused = 0;
  AntiFreeze.OnProcess = [&](bool) {
    ++Runs;
    try {
      Client.SendLine("NOOP");
    } catch (const EIdConnectionBusy&) {
      ++refused;
    }
  };
  TSlowStream dest;
  Client.ReceiveUntilClose(dest);
  EXPECT_EQ(dest.Size(), static_cast<int64_t>(bytes.size()));
  EXPECT_GE(Runs, 5);  // about 20 at 50 ms
  EXPECT_EQ(refused, Runs);
}

TEST_F(WaitingConnection, CancelWaitDuringAFlowingDownloadEndsItAtOnce) {
  PeerTrickles(std::string(2000, 'd'), 5ms, 30s);
  AntiFreeze.OnProcess = [this](bool) {
    if (++Runs == 3) Client.CancelWait();
  };
  TMemoryStream dest;
  const auto start = Clock::now();
  Client.ReceiveUntilClose(dest);  // a cancelled download ends like a closed one
  EXPECT_LT(Since(start), 5s);
  EXPECT_EQ(Runs, 3);
  EXPECT_FALSE(Client.IsConnected());
}

TEST_F(WaitingConnection, AnUploadToASlowReaderProcessesTheWindow) {
  // The peer takes 64 KiB every 10 ms: the client's sends keep moving, slowly.
  PeerThread = std::thread([this] {
    while (!Stop) {
      auto got = Peer.ReceiveSome(2s);
      if (!got || got->empty()) break;
      std::this_thread::sleep_for(10ms);
    }
  });
  TMemoryStream source;
  const std::string bytes(8 * 1024 * 1024, 'u');
  source.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  Client.SendStream(source, true);
  EXPECT_GE(Runs, 3);
}

TEST_F(WaitingConnection, ACommandToAServerThatStopsReadingEndsAfterReadTimeout) {
  // The peer never reads: once the socket buffers are full the send stalls.
  Client.ReadTimeout = 300;
  const std::string command(32 * 1024 * 1024, 'A');
  const auto start = Clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdWriteTimeout>([&] { Client.SendLine(command); },
                                                 "The server stopped taking data."));
  EXPECT_LT(Since(start), 20s);
  EXPECT_GE(Runs, 2);  // the window stayed alive meanwhile
  // Half a command went out: the connection cannot be used in step any more.
  EXPECT_FALSE(Client.IsConnected());
}

TEST_F(WaitingConnection, CancelWaitEndsAStalledCommand) {
  AntiFreeze.OnProcess = [this](bool) { Client.CancelWait(); };
  const std::string command(32 * 1024 * 1024, 'A');
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { Client.SendLine(command); },
                                                         "Connection Closed Gracefully."));
  EXPECT_FALSE(Client.Waiting());
}

// ---------------------------------------------------------------------------
// Name lookup

TEST(TIdResolver, AHangingLookupIsEndedByCancelWaitFromTheHandler) {
  THangingLookup hanging;
  TIdAntiFreeze antiFreeze;
  antiFreeze.IdleTimeOut = 50;
  TIdTCPClient conn;
  TStatusLog log;
  log.Attach(conn);
  int runs = 0;
  int refused = 0;
  antiFreeze.OnProcess = [&](bool) {
    try {
      conn.SendLine("NOOP");
    } catch (const EIdConnectionBusy&) {
      ++refused;
    }
    if (++runs == 3) conn.CancelWait();
  };
  conn.Host = "ftp.example";
  conn.Port = 21;
  const auto start = Clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { conn.OpenConnection(-1); },
                                                         "Connection Closed Gracefully."));
  EXPECT_LT(Since(start), 5s);
  EXPECT_EQ(runs, 3);  // the window was processed while the lookup hung
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(hanging.Started(), 1);
  EXPECT_EQ(log.Texts, std::vector<std::string>{"Resolving hostname ftp.example."});
  EXPECT_FALSE(conn.IsConnected());
}

TEST(TIdResolver, AHangingLookupEndsAtTheConnectLimit) {
  THangingLookup hanging;
  TIdTCPClient conn;
  conn.Host = "ftp.example";
  conn.Port = 21;
  const auto start = Clock::now();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnectTimeout>([&] { conn.OpenConnection(300); }, "Connect timed out."));
  EXPECT_GE(Since(start), 300ms);
  EXPECT_LT(Since(start), 5s);
  EXPECT_FALSE(conn.IsConnected());
}

TEST(TIdResolver, TheLookupsAnswerIsDialled) {
  TTestSocket listener = TTestSocket::Listen("127.0.0.1", 0);
  auto previous = TIdResolver::SetLookup([](const std::string& AHost) {
    return AHost == "ftp.example" ? TIdResolver::TAnswer{0, 0, {"127.0.0.1"}} : TIdResolver::TAnswer{EAI_NONAME, 0, {}};
  });
  TIdTCPClient conn;
  TStatusLog log;
  log.Attach(conn);
  conn.Host = "ftp.example";
  conn.Port = listener.LocalPort();
  conn.OpenConnection(5000);
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Resolving hostname ftp.example.", "Connecting to 127.0.0.1.",
                                                 "Connected."}));
  conn.CloseTransport();
  conn.Host = "other.example";
  EXPECT_TRUE(ThrowsWithMessage<EIdSocketError>([&] { conn.OpenConnection(5000); },
                                                "Socket Error # 11001\r\nHost not found."));
  TIdResolver::SetLookup(previous);
  EXPECT_TRUE(TIdResolver::WaitForWorkers(10s));
}

TEST(TIdResolver, LocalhostAndDottedQuadsAreNeverLookedUp) {
  THangingLookup hanging;
  EXPECT_EQ(TIdTCPClient::ResolveAddress("LocalHost"), "127.0.0.1");
  EXPECT_EQ(TIdTCPClient::ResolveAddress("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(hanging.Started(), 0);
}
