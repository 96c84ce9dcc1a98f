// TIdFTP::AbortTransfer called from the anti-freeze's handler: the transfer
// ends with EIdTransferAborted, the session stays in step when the server
// answers ABOR, and is lost when it does not.
#include "EngineTestHelpers.h"
#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Where the abort finds the transfer.
enum class TWhere {
  Flowing,   // passive RETR whose data keeps coming
  Connect,   // active LIST, waiting for the server's data connection
  Upload,    // passive STOR that the server does not read
  Late,      // RETR whose data is complete, the transfer's 226 still to come
  Complete,  // RETR whose 226 came while its data connection is still open
};

struct TAbortRow {
  const char* Name;
  TWhere Where;
  // The server's answer to ABOR.
  std::vector<std::string> AborReplies;
  bool CloseOnAbor = false;
  // The session survives the abort.
  bool InStep = true;
};

// Installs the transfer command of ARow on AServer; AArmed is set once the abort may come.
void ServeTransfer(TScriptedFtpServer& AServer, TScriptedData& AData, TWhere AWhere,
                   const std::shared_ptr<std::atomic<bool>>& AArmed) {
  TScriptedData* data = &AData;
  switch (AWhere) {
    case TWhere::Flowing:
      AServer.On("RETR", [data, AArmed](TScriptedFtpSession& s, const std::string&) {
        s.Reply("150 Opening data connection.");
        TTestSocket socket = data->Open({});
        *AArmed = true;
        // Sends until the client closes its end.
        for (int i = 0; i < 2000 && !s.Server().Stopping() && socket.WaitReadable(5ms) == 0; ++i)
          if (!socket.SendAll(std::string(1000, 'x'))) break;
      });
      break;
    case TWhere::Connect:
      AServer.On("LIST", [AArmed](TScriptedFtpSession& s, const std::string&) {
        s.Reply("150 Opening data connection.");
        *AArmed = true;
      });
      break;
    case TWhere::Upload:
      AServer.On("STOR", [data, AArmed](TScriptedFtpSession& s, const std::string&) {
        s.Reply("150 Ok to send data.");
        TTestSocket socket = data->Open({});
        *AArmed = true;
        // Never reads: the client's sends stop until ABOR comes.
        while (!s.Server().Stopping() && s.Control().WaitReadable(20ms) == 0) {
        }
      });
      break;
    case TWhere::Late:
      AServer.On("RETR", [data, AArmed](TScriptedFtpSession& s, const std::string&) {
        s.Reply("150 Opening data connection.");
        TTestSocket socket = data->Open({});
        socket.SendAll("all of it");
        socket.Close();
        *AArmed = true;
        s.Delay(400ms);
        s.Reply("226 Transfer complete.");
      });
      break;
    case TWhere::Complete:
      AServer.On("RETR", [data, AArmed](TScriptedFtpSession& s, const std::string&) {
        s.Reply("150 Opening data connection.");
        TTestSocket socket = data->Open({});
        socket.SendAll("all of it");
        s.Reply("226 Transfer complete.");
        *AArmed = true;
        // The data connection stays open until the client closes it.
        for (int i = 0; i < 200 && !s.Server().Stopping() && socket.WaitReadable(10ms) == 0; ++i) {
        }
      });
      break;
  }
}

const std::vector<TAbortRow> KRows = {
    {"426 then 226", TWhere::Flowing, {"426 Connection closed; transfer aborted.", "226 Abort successful."}},
    {"226 only", TWhere::Flowing, {"226 Abort successful."}},
    {"225 only", TWhere::Flowing, {"225 No transfer to abort."}},
    {"426 then 225", TWhere::Flowing, {"426 Transfer aborted.", "225 Abort successful."}},
    {"426, never 226", TWhere::Flowing, {"426 Transfer aborted."}, false, false},
    {"no answer", TWhere::Flowing, {}, false, false},
    {"control closed", TWhere::Flowing, {}, true, false},
    {"waiting for the connection", TWhere::Connect, {"426 Transfer aborted.", "226 Abort successful."}},
    {"waiting for the connection, 225", TWhere::Connect, {"225 No transfer to abort."}},
    {"upload, 451 then 226", TWhere::Upload, {"451 Transfer aborted.", "226 Abort successful."}},
    {"upload, no answer", TWhere::Upload, {}, false, false},
    {"after the data, ABOR's 226", TWhere::Late, {"226 Abort successful."}},
    {"after the data, ABOR's 225", TWhere::Late, {"225 No transfer to abort."}},
    {"transfer's 226 already sent, ABOR's 226", TWhere::Complete, {"226 Abort successful."}},
    {"transfer's 226 already sent, ABOR's 225", TWhere::Complete, {"225 No transfer to abort."}},
};

TEST(IdFTPAbortTest, AbortEndsTheTransferAndKeepsTheSessionWhenTheServerAnswers) {
  for (const TAbortRow& row : KRows) {
    SCOPED_TRACE(row.Name);
    TScriptedFtpServer server;
    TScriptedData data(server);
    auto armed = std::make_shared<std::atomic<bool>>(false);
    ServeTransfer(server, data, row.Where, armed);
    server.On("ABOR", [row](TScriptedFtpSession& s, const std::string&) {
      for (const std::string& reply : row.AborReplies) s.Reply(reply);
      if (row.CloseOnAbor) s.Close();
    });
    server.Reply("PWD", "257 \"/after\" is the current directory.");

    TIdFTP ftp;
    TStatusLog log;
    log.Attach(ftp);
    ConnectTo(ftp, server, {.ReadTimeout = row.InStep ? 10000 : 1000, .Passive = row.Where != TWhere::Connect});
    TIdAntiFreeze antiFreeze;
    antiFreeze.IdleTimeOut = 20;
    int refused = 0;
    antiFreeze.OnProcess = [&](bool) {
      if (!*armed) return;
      ftp.AbortTransfer();
      ftp.AbortTransfer();
      try {
        ftp.SendCommand("NOOP", 200);
      } catch (const EIdConnectionBusy&) {
        ++refused;
      }
    };

    std::vector<std::string> listing = {"kept"};
    TMemoryStream stream;
    const auto transfer = [&] {
      switch (row.Where) {
        case TWhere::Connect:
          ftp.ListDir(&listing, "", true);
          break;
        case TWhere::Upload: {
          const std::string bytes(16 * 1024 * 1024, 'u');
          stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
          stream.SetPosition(0);
          ftp.Store(stream, "up.bin", false);
          break;
        }
        default:
          ftp.Retrieve("down.bin", stream, false);
      }
    };
    EXPECT_TRUE(ThrowsWithMessage<EIdTransferAborted>(transfer, "Transfer aborted"));
    antiFreeze.OnProcess = nullptr;

    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ABOR"), 1);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(listing, std::vector<std::string>{"kept"});
    EXPECT_TRUE(ftp.LastListing.empty());
    const auto aborted = std::find(log.Texts.begin(), log.Texts.end(), "Transfer aborted");
    ASSERT_NE(aborted, log.Texts.end());
    if (row.InStep) {
      EXPECT_TRUE(ftp.IsConnected());
      EXPECT_EQ(std::find(log.Texts.begin(), log.Texts.end(), "Disconnected."), log.Texts.end());
      // A reply left over from the transfer would be taken as PWD's.
      EXPECT_EQ(ftp.CurrentDir(), "/after");
    } else {
      EXPECT_FALSE(ftp.IsConnected());
      EXPECT_NE(std::find(aborted, log.Texts.end(), "Disconnected."), log.Texts.end());
      EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { ftp.CurrentDir(); }, "Not Connected"));
    }
    ftp.CloseSession();
    server.Stop();
  }
}

TEST(IdFTPAbortTest, AbortOutsideATransferSendsNothing) {
  TScriptedFtpServer server;
  server.Reply("PWD", "257 \"/here\"");
  TIdFTP ftp;
  ConnectTo(ftp, server);
  ftp.AbortTransfer();
  EXPECT_EQ(ftp.CurrentDir(), "/here");
  const std::vector<std::string> commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ABOR"), 0);
}

}  // namespace
