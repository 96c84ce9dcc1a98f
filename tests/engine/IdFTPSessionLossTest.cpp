// A session that the engine ends itself says so: "Disconnected." once,
// OnDisconnected once, IsConnected false, and every later command fails with
// "Not Connected"; the error that ended it is raised once. Also the data
// connection that never came, and listings past the engine's bounds.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdLineSplitter.h"
#include "IdSimpleServer.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

// Scripts name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Lines = std::vector<std::string>;

// A destination that fails as a full disk does.
class TFullDisk : public TMemoryStream {
public:
  void Write(const void*, std::int64_t) override { throw EWriteError("No space left on device."); }
};

class SessionLoss : public ::testing::Test {
protected:
  void Connect(bool APassive = false, int32_t AReadTimeout = 0) {
    ConnectTo(Ftp, Server, {.ReadTimeout = AReadTimeout, .Passive = APassive});
    Log.Attach(Ftp);
    Ftp.OnDisconnected = [this](TIdComponent*) { ++Disconnects; };
  }

  // The session was given up by the engine and reported once (AStatuses are
  // all the statuses since Connect); the person's CloseSession afterwards
  // reports as always.
  void ExpectReportedLost(const Lines& AStatuses = {"Disconnected."}) {
    EXPECT_EQ(Log.Texts, AStatuses);
    EXPECT_EQ(Disconnects, 1);
    EXPECT_FALSE(Ftp.IsConnected());
    EXPECT_TRUE(Server.WaitForSessionsEnded(1));  // the engine closed it
    EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.SendCommand("NOOP", 200); }, "Not Connected"));
    TMemoryStream dest;
    EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.Retrieve("f", dest, false); }, "Not Connected"));
    EXPECT_EQ(Disconnects, 1);
    Log.Texts.clear();
    Ftp.CloseSession();
    EXPECT_EQ(Log.Texts, (Lines{"Disconnecting.", "Disconnected."}));
    EXPECT_EQ(Disconnects, 2);
  }

  TScriptedFtpServer Server;
  TScriptedData Data{Server};
  TIdFTP Ftp;
  TStatusLog Log;
  int Disconnects = 0;
};

const Lines KTransfer = {"Starting FTP transfer", "Transfer complete"};

}  // namespace

// ---------------------------------------------------------------------------
// Each way the engine loses a session

TEST_F(SessionLoss, ReplyTimeout) {
  Server.On("NOOP", [](TScriptedFtpSession&, const std::string&) {});
  Connect(false, 200);
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Ftp.SendCommand("NOOP", 200); }, "Read Timeout"));
  ExpectReportedLost();
}

TEST_F(SessionLoss, ReplyTooLarge) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) {
    std::string lines = "200-start\r\n";
    while (lines.size() < 1200 * 1024) lines += std::string(1000, 'c') + "\r\n";
    s.Send(lines);
  });
  Connect();
  EXPECT_TRUE(ThrowsWithMessage<EIdReplyTooLarge>([&] { Ftp.SendCommand("NOOP", 200); },
                                                   "Server reply too large (more than 1048576 bytes)."));
  ExpectReportedLost();
}

TEST_F(SessionLoss, ServiceClosingReply421) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("421 Timeout, closing control connection.");
    s.Delay(200ms);  // the engine closes first
  });
  Connect();
  try {
    Ftp.SendCommand("NOOP", 200);
    FAIL() << "no error";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode, 421);
    EXPECT_EQ(e.Message(), "Timeout, closing control connection.\r\n");
  }
  ExpectReportedLost();
}

TEST_F(SessionLoss, ServerClosing) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) { s.Close(); });
  Connect();
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { Ftp.SendCommand("NOOP", 200); },
                                                         "Connection Closed Gracefully."));
  ExpectReportedLost();
}

TEST_F(SessionLoss, ServerResetting) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) { s.Reset(); });
  Connect();
  EXPECT_THROW(Ftp.SendCommand("NOOP", 200), EIdSocketError);
  ExpectReportedLost();
}

TEST_F(SessionLoss, TransferThatTimesOutAfterItsCommandWasTaken) {
  Data.Download("RETR", "some bytes", {.Stall = true});
  Connect(false, 300);
  TMemoryStream dest;
  EXPECT_TRUE(ThrowsWithMessage<EIdReadTimeout>([&] { Ftp.Retrieve("f", dest, false); }, "Read Timeout"));
  // "Disconnected." is reported where the session ends, inside the transfer.
  ExpectReportedLost({"Starting FTP transfer", "Disconnected.", "Transfer complete"});
}

TEST_F(SessionLoss, DownloadIntoAFullDisk) {
  Data.Download("RETR", std::string(100000, 'd'));
  Connect();
  int afterGet = 0;
  Ftp.OnAfterGet = [&](TIdComponent*, TStream&) { ++afterGet; };
  TFullDisk dest;
  EXPECT_TRUE(ThrowsWithMessage<EWriteError>([&] { Ftp.Retrieve("f", dest, false); }, "No space left on device."));
  EXPECT_EQ(afterGet, 0);
  ExpectReportedLost({"Starting FTP transfer", "Disconnected.", "Transfer complete"});
}

TEST_F(SessionLoss, ALossDuringOpenSessionIsReportedOnceByItsCloseSession) {
  Server.Greeting("421 Too many users, closing control connection.");
  Log.Attach(Ftp);
  Ftp.OnDisconnected = [this](TIdComponent*) { ++Disconnects; };
  EXPECT_THROW(ConnectTo(Ftp, Server), EIdProtocolReplyError);
  EXPECT_EQ(Log.Texts, (Lines{"Connecting to 127.0.0.1.", "Connected.", "Disconnecting.", "Disconnected."}));
  EXPECT_EQ(Disconnects, 1);
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.SendCommand("NOOP", 200); }, "Not Connected"));
}

TEST_F(SessionLoss, ASessionOpenedWithoutLogInIsReportedLostLater) {
  Server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) { s.Close(); });
  Log.Attach(Ftp);
  Ftp.OnDisconnected = [this](TIdComponent*) { ++Disconnects; };
  Ftp.Host = Server.Address();
  Ftp.Port = Server.Port();
  Ftp.OpenSession(false);
  Log.Texts.clear();
  EXPECT_THROW(Ftp.SendCommand("NOOP", 200), EIdConnClosedGracefully);
  ExpectReportedLost();
}

TEST_F(SessionLoss, ANewSessionAfterALostOneWorks) {
  Server.ReplySequence("NOOP", {"421 Going down.", "200 OK."});
  Connect();
  EXPECT_THROW(Ftp.SendCommand("NOOP", 200), EIdProtocolReplyError);
  EXPECT_FALSE(Ftp.IsConnected());
  Ftp.CloseSession();
  Ftp.OpenSession(true, -1);
  EXPECT_TRUE(Ftp.IsConnected());
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
}

// The window's Disconnect during a call: CancelWait from the anti-freeze's
// handler, then CloseSession (from the handler, or once the call has failed).
// The engine reports nothing of its own, so the window sees "Disconnecting."
// and "Disconnected." once, in that order.
TEST_F(SessionLoss, CancelWaitThenCloseSessionIsReportedOnce) {
  for (const bool transfer : {false, true}) {
    for (const bool closeInHandler : {true, false}) {
      SCOPED_TRACE(std::string(transfer ? "during a transfer" : "during a reply wait") +
                   (closeInHandler ? ", closed in the handler" : ", closed afterwards"));
      Server.On("NOOP", [](TScriptedFtpSession&, const std::string&) {});
      Data.Download("LIST", "first\r\n", {.Stall = true});
      Connect(false, 60000);
      Log.Texts.clear();
      Disconnects = 0;
      TIdAntiFreeze antiFreeze;
      antiFreeze.IdleTimeOut = 20;
      bool cancelled = false;
      antiFreeze.OnProcess = [&](bool) {
        if (!Ftp.Waiting() || cancelled) return;
        cancelled = true;
        Ftp.CancelWait();
        if (closeInHandler) Ftp.CloseSession();
      };
      if (transfer) {
        EXPECT_THROW(Ftp.ListDir(nullptr, "", true), EIdException);
      } else {
        EXPECT_THROW(Ftp.SendCommand("NOOP", 200), EIdException);
      }
      EXPECT_FALSE(Ftp.IsConnected());
      if (!closeInHandler) {
        EXPECT_EQ(Disconnects, 0);
        Ftp.CloseSession();
      }
      Lines expected = transfer ? KTransfer : Lines{};
      expected.insert(closeInHandler && transfer ? expected.begin() + 1 : expected.end(),
                      {"Disconnecting.", "Disconnected."});
      EXPECT_EQ(Log.Texts, expected);
      EXPECT_EQ(Disconnects, 1);
      EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.SendCommand("NOOP", 200); }, "Not Connected"));
    }
  }
}

// ---------------------------------------------------------------------------
// A data connection that never came is never an empty success

namespace {

// Ends the wait for the server's connection as a failed accept (10004,
// 10038) does: without a connection and without an error.
class TFailingAcceptListener : public TIdSimpleServer {
public:
  bool WaitForConnection() override {
    if (!Listening()) StartListening();
    return false;
  }
};

class TFtpWithFailingAccept : public TIdFTP {
protected:
  std::unique_ptr<TIdSimpleServer> CreateListener() override { return std::make_unique<TFailingAcceptListener>(); }
};

}  // namespace

TEST(MissingDataConnection, IsAnErrorAndNeverAnEmptySuccess) {
  TScriptedFtpServer server;
  TScriptedData data(server);
  // The server reports success later, as one whose data went elsewhere would.
  server.On("LIST", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Here it comes.");
    s.Delay(200ms);
    s.Reply("226 Done.");
  });
  server.On("STOR", [](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Send it.");
    s.Delay(200ms);
    s.Reply("226 Done.");
  });
  for (const bool upload : {false, true}) {
    TFtpWithFailingAccept ftp;
    TStatusLog log;
    ConnectTo(ftp, server);
    log.Attach(ftp);
    ftp.LastListing = {"kept"};
    const auto transfer = [&] {
      if (upload) {
        TMemoryStream source;
        source.Write("abc", 3);
        ftp.Store(source, "up", false);
      } else {
        ftp.ListDir(nullptr, "", true);
      }
    };
    EXPECT_TRUE(ThrowsWithMessage<EIdDataConnectionMissing>(
        transfer, "The data connection was not opened; nothing was transferred."));
    EXPECT_EQ(ftp.LastListing, Lines{"kept"});
    EXPECT_EQ(ftp.DataConnection(), nullptr);
    // The command's own reply is still to come: the session is given up, and says so.
    EXPECT_EQ(log.Texts, (Lines{"Starting FTP transfer", "Disconnected.", "Transfer complete"}));
    EXPECT_FALSE(ftp.IsConnected());
  }
}

// ---------------------------------------------------------------------------
// Listings are bounded

TEST(ListingBounds, SplitterRefusesPastEachBound) {
  struct Case {
    std::string Bytes;
    std::string Error;  // empty: accepted
  };
  // Bounds of 8 bytes a line, 32 bytes in all, 4 lines.
  const std::vector<Case> cases = {
      {"12345678\r\n", ""},
      {"12345678", ""},
      {"123456789\r\n", "The listing holds a line longer than 8 bytes."},
      {"123456789", "The listing holds a line longer than 8 bytes."},
      {"a\r\n123456789", "The listing holds a line longer than 8 bytes."},
      {std::string(32, '\n'), "The listing holds more than 4 lines."},
      {"a\nb\nc\nd\n", ""},
      {"a\nb\nc\nd\ne", "The listing holds more than 4 lines."},
      {"1234567\n1234567\n1234567\n1234567\n", ""},
      {"1234567\n1234567\n1234567\n1234567\nx", "The listing is larger than 32 bytes."},
  };
  for (const Case& c : cases) {
    // Kept or handed over line by line, the bounds are the same.
    for (const size_t piece : {size_t(1), size_t(3), c.Bytes.size()}) {
      for (const bool handing : {false, true}) {
        TIdLineSplitter splitter(8, 32, 4, handing ? TIdLineHandler([](std::string_view) {}) : TIdLineHandler());
        const auto split = [&] {
          for (size_t pos = 0; pos < c.Bytes.size(); pos += piece)
            splitter.Write(c.Bytes.data() + pos, static_cast<int64_t>(std::min(piece, c.Bytes.size() - pos)));
          splitter.TakeLines();
        };
        if (c.Error.empty()) {
          EXPECT_NO_THROW(split()) << c.Bytes << " in pieces of " << piece;
        } else {
          EXPECT_TRUE(ThrowsWithMessage<EIdListingLimitExceeded>(split, c.Error))
              << c.Bytes << " in pieces of " << piece << (handing ? ", handed over" : "");
        }
      }
    }
  }
  EXPECT_EQ(TIdLineSplitter::KMaxLineLength, 65536);
  EXPECT_EQ(TIdLineSplitter::KMaxSize, 268435456);
  TIdLineSplitter defaults;
  const std::string longest(65536, 'x');
  defaults.Write(longest.data(), static_cast<int64_t>(longest.size()));
  EXPECT_TRUE(ThrowsWithMessage<EIdListingLineTooLong>([&] { defaults.Write("x", 1); },
                                                        "The listing holds a line longer than 65536 bytes."));
}

namespace {

class EndlessListing : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Modes, EndlessListing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

}  // namespace

// One line that never ends: the listing fails clearly, the data connection
// is closed, the server's reply to LIST is read, and the session goes on.
TEST_P(EndlessListing, FailsClearlyAndTheSessionStaysInStep) {
  TScriptedFtpServer server;
  TScriptedData data(server);
  server.On("LIST", [&data](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Here it comes.");
    TTestSocket channel = data.Open({});
    const std::string block(64 * 1024, 'x');
    // Bounded, in case the client never stops reading.
    for (int sent = 0; sent < 1024 && !s.Server().Stopping() && channel.SendAll(block); ++sent) {
    }
    channel.Close();
    s.Reply("426 Connection closed; transfer aborted.");
  });
  TIdFTP ftp;
  ConnectTo(ftp, server, {.ReadTimeout = 10000, .Passive = GetParam()});
  TStatusLog log;
  log.Attach(ftp);
  int disconnects = 0;
  ftp.OnDisconnected = [&](TIdComponent*) { ++disconnects; };
  ftp.LastListing = {"kept"};
  std::vector<std::string> lines{"mine"};
  EXPECT_TRUE(ThrowsWithMessage<EIdListingLineTooLong>([&] { ftp.ListDir(&lines, "", true); },
                                                        "The listing holds a line longer than 65536 bytes."));
  EXPECT_EQ(lines, Lines{"mine"});
  EXPECT_EQ(ftp.LastListing, Lines{"kept"});
  EXPECT_EQ(ftp.DataConnection(), nullptr);
  EXPECT_EQ(log.Texts, KTransfer);
  EXPECT_EQ(disconnects, 0);
  EXPECT_TRUE(ftp.IsConnected());
  EXPECT_EQ(ftp.LastReply.NumericCode(), 426);
  EXPECT_EQ(ftp.SendCommand("NOOP", 200), 200);  // in step
  server.Stop();  // its handler uses data
}
