/*
 * Turns status codes into text for OnStatus and keeps one nesting counter per transfer direction,
 * so nested work periods report as one.
 */
#include "IdComponent.h"

#include "IdStack.h"

const char* StatusFormat(TIdStatus AStatus) {
  switch (AStatus) {
    case hsResolving: return "Resolving hostname %s.";
    case hsConnecting: return "Connecting to %s.";
    case hsConnected: return "Connected.";
    case hsDisconnecting: return "Disconnecting.";
    case hsDisconnected: return "Disconnected.";
    case hsStatusText:
    case ftpTransfer:
    case ftpReady:
    case ftpAborted: return "%s";
  }
  return "%s";
}

TIdComponent::TIdComponent() { TIdStack::Startup(); }

void TIdComponent::ReportStatus(TIdStatus AStatus, std::string_view AArgument) {
  if (!OnStatus) return;
  // Every format holds at most one "%s"; the argument is substituted as is.
  std::string text = StatusFormat(AStatus);
  auto at = text.find("%s");
  // Formats without "%s" drop the argument: hsConnected with "example.org" still gives
  // "Connected."
  if (at != std::string::npos) text.replace(at, 2, AArgument);
  OnStatus(this, AStatus, text);
}

void TIdComponent::BeginProgress(TWorkMode AMode, int64_t AMax) {
  TWorkInfo& info = FWorkInfos[AMode];
  // A nested opening keeps the outer Max and Count: opening with 100, then 40, leaves Max at 100.
  if (++info.Level != 1) return;
  info.Max = AMax;
  info.Count = 0;
  if (OnWorkBegin) OnWorkBegin(this, AMode, AMax);
}

void TIdComponent::AddProgress(TWorkMode AMode, int64_t ACount) {
  TWorkInfo& info = FWorkInfos[AMode];
  if (info.Level < 1) return;
  info.Count += ACount;
  if (OnWork) OnWork(this, AMode, info.Count);
}

void TIdComponent::EndProgress(TWorkMode AMode) {
  TWorkInfo& info = FWorkInfos[AMode];
  if (info.Level == 1 && OnWorkEnd) OnWorkEnd(this, AMode);
  // Lowered only after OnWorkEnd, so the period still counts as open inside the handler. Calls
  // must pair with BeginProgress, or the level goes negative.
  --info.Level;
}
