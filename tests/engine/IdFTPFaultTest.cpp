// The server closes or resets the connection at every step of connecting,
// logging in, listing, downloading and uploading. Whatever the step, the
// engine raises a clear error, never reports success, and leaves a session
// that is either usable (in step) or reported lost ("Disconnected." once,
// IsConnected false, the next command "Not Connected").
#include "EngineTestHelpers.h"
#include "FileStream.h"
#include "IdException.h"
#include "IdFTP.h"
#include "MemoryStream.h"
#include "ScriptedData.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

enum TOperation { opConnect, opList, opDownload, opUpload };

enum TFault {
  fCloseBeforeReply,  // the step's reply never comes: orderly close
  fResetBeforeReply,  // ... or a reset
  fCloseInReplyLine,  // half a reply line, then a close
  fCloseInData,       // the data stops half-way, then the control connection closes
  fResetInData,       // the data connection is reset half-way
  fCloseBeforeFinal,  // all the data, then a close instead of the final reply
  fResetBeforeFinal,  // ... or a reset
  fCloseInFinalLine,  // half the final reply line, then a close
};

struct TRow {
  TOperation Operation;
  std::string Step;  // the command whose handling fails; empty: the greeting
  TFault Fault;
  bool Passive;

  std::string Name() const {
    static const char* const operations[] = {"connect", "list", "download", "upload"};
    static const char* const faults[] = {"close before reply", "reset before reply", "close in reply line",
                                         "close in data", "reset in data", "close before final reply",
                                         "reset before final reply", "close in final reply line"};
    return std::string(operations[Operation]) + (Passive ? " (passive)" : "") + ", " +
           (Step.empty() ? "greeting" : Step) + ": " + faults[Fault];
  }
};

std::vector<TRow> Rows() {
  std::vector<TRow> rows;
  const std::vector<TFault> replyFaults = {fCloseBeforeReply, fResetBeforeReply, fCloseInReplyLine};
  for (const char* step : {"", "USER", "PASS", "TYPE", "SYST"})
    for (TFault fault : replyFaults) rows.push_back({opConnect, step, fault, false});
  const std::vector<std::pair<TOperation, const char*>> transfers = {
      {opList, "LIST"}, {opDownload, "RETR"}, {opUpload, "STOR"}};
  for (const bool passive : {false, true}) {
    for (const auto& [operation, verb] : transfers) {
      for (TFault fault : replyFaults) {
        rows.push_back({operation, passive ? "PASV" : "PORT", fault, passive});
        rows.push_back({operation, verb, fault, passive});
      }
      for (TFault fault : {fCloseInData, fResetInData, fCloseBeforeFinal, fResetBeforeFinal, fCloseInFinalLine})
        rows.push_back({operation, verb, fault, passive});
    }
  }
  return rows;
}

// Fails a step that has only a reply.
void FailReply(TScriptedFtpSession& ASession, TFault AFault) {
  switch (AFault) {
    case fResetBeforeReply:
      ASession.Reset();
      break;
    case fCloseInReplyLine:
      ASession.Send("200 Half a li");
      ASession.Delay(50ms);
      ASession.Close();
      break;
    default:
      ASession.Close();
      break;
  }
}

// 2000 listing lines (a listing line is bounded, so the data is lines).
std::string DownloadBytes() {
  std::string bytes;
  for (int i = 0; i < 2000; ++i) bytes += std::string(98, 'd') + "\r\n";
  return bytes;
}
const std::string KDownload = DownloadBytes();
// Larger than the loopback's socket buffers, so a fault in the data meets the client still sending.
constexpr size_t KUploadSize = 32u << 20;

// Serves a transfer command with AFault.
void FailTransfer(TScriptedFtpSession& ASession, TScriptedData& AData, bool ADownload, TFault AFault) {
  if (AFault == fCloseBeforeReply || AFault == fResetBeforeReply || AFault == fCloseInReplyLine)
    return FailReply(ASession, AFault);
  ASession.Reply("150 Opening data connection.");
  TTestSocket channel = AData.Open({});
  if (!channel.IsOpen()) return ASession.Close();
  if (AFault == fCloseInData || AFault == fResetInData) {
    if (ADownload) {
      channel.SendAll(KDownload.substr(0, KDownload.size() / 2));
    } else {
      channel.ReceiveSome(10s);
    }
    if (AFault == fResetInData) {
      channel.Reset();
      ASession.Reply("426 Connection reset; transfer aborted.");
    } else {
      channel.Close();
      ASession.Close();
    }
    return;
  }
  if (ADownload) {
    channel.SendAll(KDownload);
    channel.Close();
  } else {
    channel.ReceiveAll(10s);
  }
  if (AFault == fResetBeforeFinal) {
    ASession.Reset();
  } else if (AFault == fCloseInFinalLine) {
    ASession.Send("226 Transfer compl");
    ASession.Delay(50ms);
    ASession.Close();
  } else {
    ASession.Close();
  }
}

}  // namespace

TEST(FaultAtEveryStep, ClearErrorAndALostSessionThatSaysSo) {
  const std::string path = ::testing::TempDir() + "vondrel-fault-download.bin";
  TMemoryStream upload;
  upload.Write(std::string(KUploadSize, 'u').data(), static_cast<int64_t>(KUploadSize));
  for (const TRow& row : Rows()) {
    SCOPED_TRACE(row.Name());
    TScriptedFtpServer server;
    TScriptedData data(server);
    const TFault fault = row.Fault;
    if (row.Step.empty()) {
      server.OnConnect([fault](TScriptedFtpSession& s, const std::string&) { FailReply(s, fault); });
    } else if (row.Step == "LIST" || row.Step == "RETR" || row.Step == "STOR") {
      const bool download = row.Step != "STOR";
      server.On(row.Step, [&data, download, fault](TScriptedFtpSession& s, const std::string&) {
        FailTransfer(s, data, download, fault);
      });
    } else {
      server.On(row.Step, [fault](TScriptedFtpSession& s, const std::string&) { FailReply(s, fault); });
    }

    TIdFTP ftp;
    TStatusLog log;
    log.Attach(ftp);
    int disconnects = 0;
    ftp.OnDisconnected = [&](TIdComponent*) { ++disconnects; };
    int afterGet = 0;
    ftp.OnAfterGet = [&](TIdComponent*, TStream&) { ++afterGet; };
    const TLogin login{.ReadTimeout = 5000, .Passive = row.Passive};

    std::string error;
    try {
      if (row.Operation == opConnect) {
        ConnectTo(ftp, server, login);
      } else {
        ConnectTo(ftp, server, login);
        log.Texts.clear();
        if (row.Operation == opList) {
          ftp.ListDir(nullptr, "", true);
        } else if (row.Operation == opDownload) {
          TFileStream file(path, fmCreate);
          ftp.Retrieve("file", file, false);
        } else {
          upload.SetPosition(0);
          ftp.Store(upload, "file", false);
        }
      }
      ADD_FAILURE() << "reported success";
    } catch (const EIdException& e) {
      error = e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not an engine error: " << e.what();
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(afterGet, 0);
    EXPECT_EQ(ftp.DataConnection(), nullptr);

    if (ftp.IsConnected()) {
      // Usable: the error came with the reply that ended the exchange (a
      // data connection reset before it was taken ends in the server's 426).
      EXPECT_EQ(std::count(log.Texts.begin(), log.Texts.end(), "Disconnected."), 0) << error;
      EXPECT_EQ(disconnects, 0) << error;
      EXPECT_EQ(ftp.SendCommand("NOOP", 200), 200) << error;
    } else {
      // Lost, and said so once.
      EXPECT_EQ(std::count(log.Texts.begin(), log.Texts.end(), "Disconnected."), 1) << error;
      EXPECT_EQ(disconnects, 1) << error;
      EXPECT_TRUE(ThrowsWithMessage<EIdNotConnected>([&] { ftp.SendCommand("NOOP", 200); }, "Not Connected"));
    }
    if (row.Operation != opConnect) {
      // A transfer is still bracketed by its statuses.
      ASSERT_GE(log.Texts.size(), 2u);
      EXPECT_EQ(log.Texts.front(), "Starting FTP transfer");
      EXPECT_EQ(std::count(log.Texts.begin(), log.Texts.end(), "Transfer complete"), 1);
    }
    server.Stop();  // its handlers use data
  }
  std::remove(path.c_str());
}
