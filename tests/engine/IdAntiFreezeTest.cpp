// The window stays responsive during reply waits, and a handler run during a
// wait can end it at once but cannot start a second exchange.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

class AntiFreezeTest : public ::testing::Test {
protected:
  AntiFreezeTest() {
    AntiFreeze.IdleTimeOut = 20;
    ConnectTo(Ftp, Server);
  }
  // NOOP is answered only after ADelay.
  void SlowNoop(std::chrono::milliseconds ADelay) {
    Server.On("NOOP", [ADelay](TScriptedFtpSession& s, const std::string&) {
      s.Delay(ADelay);
      s.Reply("200 Finally.");
    });
  }
  // NOOP is never answered.
  void SilentNoop() {
    Server.On("NOOP", [](TScriptedFtpSession&, const std::string&) {});
  }

  TIdAntiFreeze AntiFreeze;
  TScriptedFtpServer Server;
  TIdFTP Ftp;
};

}  // namespace

TEST_F(AntiFreezeTest, ProcessesMessagesDuringAReplyWait) {
  SlowNoop(300ms);
  int processed = 0;
  bool processAll = false;
  AntiFreeze.OnProcess = [&](bool AProcessAll) {
    ++processed;
    processAll = AProcessAll;
  };
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  EXPECT_GE(processed, 2);  // about 300 / 20 slices; at least a few
  EXPECT_TRUE(processAll);
}

TEST_F(AntiFreezeTest, InactiveOrOnAnotherThreadItDoesNothing) {
  SlowNoop(100ms);
  int processed = 0;
  AntiFreeze.OnProcess = [&](bool) { ++processed; };
  AntiFreeze.Active = false;
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  EXPECT_EQ(processed, 0);

  AntiFreeze.Active = true;
  std::thread([&] {
    TScriptedFtpServer server;
    server.On("NOOP", [](TScriptedFtpSession& s, const std::string&) {
      s.Delay(100ms);
      s.Reply("200 Finally.");
    });
    TIdFTP ftp;
    ConnectTo(ftp, server);
    ftp.SendCommand("NOOP", 200);
  }).join();
  EXPECT_EQ(processed, 0);
}

TEST_F(AntiFreezeTest, OnlyWhenIdleDecidesWhetherASliceWithDataProcessesMessages) {
  int processed = 0;
  AntiFreeze.OnProcess = [&](bool) { ++processed; };
  AntiFreeze.IdleTimeOut = 10000;  // the reply comes within the first slice
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  EXPECT_EQ(processed, 0);
  AntiFreeze.OnlyWhenIdle = false;
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  EXPECT_GE(processed, 1);
}

TEST_F(AntiFreezeTest, AFiniteReadTimeoutProcessesMessagesAtTheInterval) {
  SilentNoop();
  int processed = 0;
  AntiFreeze.OnProcess = [&](bool) { ++processed; };
  Ftp.ReadTimeout = 330;  // about six intervals of 50 ms (IdleTimeOut 20 is below the floor)
  EXPECT_THROW(Ftp.SendCommand("NOOP", 200), EIdReadTimeout);
  EXPECT_GE(processed, 3);
  EXPECT_LE(processed, 7);
}

TEST_F(AntiFreezeTest, CancelWaitFromTheHandlerEndsTheWaitAtOnce) {
  SilentNoop();
  AntiFreeze.OnProcess = [&](bool) { Ftp.CancelWait(); };
  EXPECT_TRUE(ThrowsWithMessage<EIdConnClosedGracefully>([&] { Ftp.SendCommand("NOOP", 200); },
                                                         "Connection Closed Gracefully."));
  EXPECT_FALSE(Ftp.Waiting());
  TStatusLog log;
  log.Attach(Ftp);
  Ftp.CloseSession();
  EXPECT_EQ(log.Texts, (std::vector<std::string>{"Disconnecting.", "Disconnected."}));
  EXPECT_EQ(Server.Commands().back(), "NOOP");
}

TEST_F(AntiFreezeTest, CloseSessionFromTheHandlerFreesNothingUnderTheWait) {
  SilentNoop();
  AntiFreeze.OnProcess = [&](bool) { Ftp.CloseSession(); };
  EXPECT_THROW(Ftp.SendCommand("NOOP", 200), EIdConnClosedGracefully);
  EXPECT_EQ(Ftp.IOHandler(), nullptr);
  EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { Ftp.SendCommand("NOOP", 200); }, "Not Connected"));
}

TEST_F(AntiFreezeTest, ASecondExchangeFromTheHandlerIsRefused) {
  SlowNoop(200ms);
  std::vector<std::string> refused;
  AntiFreeze.OnProcess = [&](bool) {
    try {
      Ftp.SendCommand("PWD", 257);
    } catch (const EIdConnectionBusy& e) {
      refused.push_back(e.what());
    }
  };
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  EXPECT_EQ(Ftp.LastReply.Text, std::vector<std::string>{"Finally."});
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.front(), "Another command is still waiting for the server.");
  // Nothing interleaved: the server saw only the waiting command.
  EXPECT_EQ(Server.Commands().back(), "NOOP");
  EXPECT_EQ(Server.Commands().size(), 5u);
  // After the wait the connection takes commands again.
  AntiFreeze.OnProcess = nullptr;
  EXPECT_EQ(Ftp.SendCommand("TYPE I", 200), 200);
}

TEST_F(AntiFreezeTest, WhatTheHandlerThrowsEndsTheWait) {
  SilentNoop();
  AntiFreeze.OnProcess = [](bool) { throw EIdException("window closed"); };
  EXPECT_TRUE(ThrowsWithMessage<EIdException>([&] { Ftp.SendCommand("NOOP", 200); }, "window closed"));
  EXPECT_FALSE(Ftp.Waiting());
  // The reply was never read, so the connection is out of step and closed.
  EXPECT_FALSE(Ftp.IsConnected());
}

TEST_F(AntiFreezeTest, RegistrationsStackAndTheNewestIsInUse) {
  EXPECT_EQ(TIdAntiFreeze::Instance(), &AntiFreeze);
  {
    TIdAntiFreeze second;
    EXPECT_EQ(TIdAntiFreeze::Instance(), &second);
  }
  // Destroying the newest brings back the one before it, not none.
  EXPECT_EQ(TIdAntiFreeze::Instance(), &AntiFreeze);
  EXPECT_TRUE(TIdAntiFreeze::ShouldUse());

  auto second = std::make_unique<TIdAntiFreeze>();
  auto third = std::make_unique<TIdAntiFreeze>();
  second.reset();  // not the newest: the newest stays in use
  EXPECT_EQ(TIdAntiFreeze::Instance(), third.get());
  int processedByThird = 0;
  third->OnProcess = [&](bool) { ++processedByThird; };
  SlowNoop(200ms);
  EXPECT_EQ(Ftp.SendCommand("NOOP", 200), 200);
  EXPECT_GE(processedByThird, 1);
  third.reset();
  EXPECT_EQ(TIdAntiFreeze::Instance(), &AntiFreeze);
}

TEST(TIdAntiFreeze, DestroyingTheLastOneSwitchesOff) {
  {
    TIdAntiFreeze only;
    EXPECT_TRUE(TIdAntiFreeze::ShouldUse());
  }
  EXPECT_EQ(TIdAntiFreeze::Instance(), nullptr);
  EXPECT_FALSE(TIdAntiFreeze::ShouldUse());
}
