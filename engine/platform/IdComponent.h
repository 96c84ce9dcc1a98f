// The common base of the engine and its connections: status reports through
// OnStatus and the work (progress) periods and events of data transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What a status report is about; each value has a fixed format text.
enum TIdStatus {
  hsResolving = 0,
  hsConnecting = 1,
  hsConnected = 2,
  hsDisconnecting = 3,
  hsDisconnected = 4,
  hsStatusText = 5,
  ftpTransfer = 6,
  ftpReady = 7,
  ftpAborted = 8,
};

// The direction of a work period.
enum TWorkMode { wmRead = 0, wmWrite = 1 };

class TIdComponent;

// A status report: the reporting object, the status and its formatted text.
using TIdStatusEvent = std::function<void(TIdComponent* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
// A work period opened; AWorkCountMax is the expected total, 0 when unknown.
using TWorkBeginEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, int64_t AWorkCountMax)>;
// Bytes moved; AWorkCount is the running count of the period.
using TWorkEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode, int64_t AWorkCount)>;
// A work period closed.
using TWorkEndEvent = std::function<void(TIdComponent* Sender, TWorkMode AWorkMode)>;
// A plain notification with its sender.
using TNotifyEvent = std::function<void(TIdComponent* Sender)>;

// The format text of a status ("Resolving hostname %s." ...).
const char* StatusFormat(TIdStatus AStatus);

class TIdComponent {
public:
  // Starts the platform's socket layer when this is the first component of the process.
  // Throws the socket layer's start-up errors (EIdStackInitializationFailed).
  TIdComponent();
  virtual ~TIdComponent() = default;
  TIdComponent(const TIdComponent&) = delete;
  TIdComponent& operator=(const TIdComponent&) = delete;

  // Formats the status's text with AArgument and passes it to OnStatus, if assigned.
  void ReportStatus(TIdStatus AStatus, std::string_view AArgument = {});

  // Opens a work period of AMode; the first opening raises OnWorkBegin.
  virtual void BeginProgress(TWorkMode AMode, int64_t AMax);
  // Adds ACount bytes to the open period of AMode and raises OnWork; nothing when none is open.
  virtual void AddProgress(TWorkMode AMode, int64_t ACount);
  // Closes a work period of AMode; the last closing raises OnWorkEnd.
  virtual void EndProgress(TWorkMode AMode);

  // Status handler; none by default.
  TIdStatusEvent OnStatus;
  // Work handlers; none by default.
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

private:
  struct TWorkInfo {
    int64_t Count = 0;
    int64_t Max = 0;
    int32_t Level = 0;
  };
  TWorkInfo FWorkInfos[2];
};
