#include "IdTransferConnection.h"

#include "FileStream.h"
#include "IdDownloadTarget.h"
#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdFTPListItem.h"
#include "IdFTPRemote.h"
#include "IdSFTP.h"
#include "IdSSHException.h"
#include "IdStopSignal.h"
#include "IdStrings.h"
#include "IdVerifyChecksum.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

TIdTransferConnection::TIdTransferConnection(const TIdTransferSettings& ASettings)
    : FSettings(ASettings), FStop(std::make_shared<TIdStopSignal>()) {}

TIdTransferConnection::~TIdTransferConnection() { Close(); }

void TIdTransferConnection::Stop(TRequest ARequest) {
  Request = ARequest;
  FStop->Raise();
}

void TIdTransferConnection::Ready() {
  Request = rqNone;
  FStop->Clear();
}

bool TIdTransferConnection::IsOpen() const {
  if (FSFTP) return FSFTP->SSH.IsConnected();
  return FFTP && !FFTP->SessionLost() && FFTP->IsConnected();
}

void TIdTransferConnection::Open() {
  if (IsOpen()) return;
  if (FSettings.Sftp) return OpenSftp();
  // A fresh engine each time: nothing of a lost session carries over.
  FFTP = std::make_unique<TIdFTP>();
  FSettings.ApplyTo(*FFTP);
  FFTP->PipelinePassive = true;
  FFTP->OnWork = [this](TIdComponent*, TWorkMode, int64_t ACount) {
    if (OnBytes) OnBytes(FBase + ACount);
    if (Request.load() != rqNone) FFTP->AbortTransfer();
  };
  FFTP->SetStopSignal(FStop);
  if (OnPrepare) OnPrepare(*FFTP);
  FCurrentDir.clear();
  FFTP->OpenSession(true, -1);
  FLastUsed = std::chrono::steady_clock::now();
}

void TIdTransferConnection::OpenSftp() {
  FSFTP = std::make_unique<TIdSFTP>();
  FSettings.ApplyTo(*FSFTP);
  FSFTP->OnWork = [this](TIdComponent*, TWorkMode, int64_t ACount) {
    if (OnBytes) OnBytes(FBase + ACount);
  };
  FSFTP->SetStopSignal(FStop);
  if (OnPrepareSftp) OnPrepareSftp(*FSFTP);
  FSFTP->Connect();
  FLastUsed = std::chrono::steady_clock::now();
}

void TIdTransferConnection::Close() {
  if (FSFTP) {
    FSFTP->CloseSession();
    FSFTP.reset();
  }
  if (!FFTP) return;
  if (IsOpen()) {
    try {
      // Nothing is left to learn from the goodbye: a server that keeps it
      // (pyftpdlib can lose a session's socket from its poll when another
      // session ends) must not hold a queue that ends, and so the window
      // that closes, for the whole read timeout.
      FFTP->ReadTimeout = FFTP->ReadTimeout == 0 ? KQuitTimeout : std::min(FFTP->ReadTimeout, KQuitTimeout);
      FFTP->SendCommand("QUIT", -1);
    } catch (const EIdException&) {
      // Closed either way.
    }
  }
  FFTP->CloseSession();
  FFTP.reset();
}

void TIdTransferConnection::EnterFolder(const std::string& ADir) {
  if (ADir == FCurrentDir) return;
  // Unknown until the command has succeeded.
  FCurrentDir.clear();
  FFTP->EnterDir(ADir);
  FCurrentDir = ADir;
}

int64_t TIdTransferConnection::Run(const TIdQueueItem& AItem) {
  FRemark.clear();
  FUnverified = false;
  Open();
  if (FSFTP) {
    const int64_t moved = AItem.Direction == TIdQueueDirection::qdDownload ? DownloadSftp(AItem) : UploadSftp(AItem);
    VerifyItem(AItem, AItem.RemotePath);
    FLastUsed = std::chrono::steady_clock::now();
    return moved;
  }
  const size_t slash = AItem.RemotePath.rfind('/');
  std::string name = AItem.RemotePath;
  if (slash != std::string::npos) {
    EnterFolder(slash == 0 ? "/" : AItem.RemotePath.substr(0, slash));
    name = AItem.RemotePath.substr(slash + 1);
  }
  const int64_t bytes =
      AItem.Direction == TIdQueueDirection::qdDownload ? Download(AItem, name) : Upload(AItem, name);
  VerifyItem(AItem, name);
  FLastUsed = std::chrono::steady_clock::now();
  return bytes;
}

void TIdTransferConnection::VerifyItem(const TIdQueueItem& AItem, const std::string& ARemotePath) {
  if (!Verify) return;
  if (FSFTP) {
    FUnverified = !IdVerifyChecksum(*FSFTP, ARemotePath, AItem.LocalPath);
    return;
  }
  TIdFTPRemote remote(*FFTP);
  FUnverified = !IdVerifyChecksum(remote, ARemotePath, AItem.LocalPath);
}

int64_t TIdTransferConnection::Download(const TIdQueueItem& AItem, const std::string& AName) {
  TIdDownloadTarget target(AItem.LocalPath);
  // Only what this item put there is continued, and only in a plain file: a link in the way is replaced.
  const std::optional<struct stat> existing = target.Existing();
  const bool resume = AItem.Bytes > 0 && existing && S_ISREG(existing->st_mode) && FFTP->ProbeResume();
  FBase = resume ? static_cast<int64_t>(existing->st_size) : 0;
  // A paused item, or one whose connection was lost, goes on later from
  // what came; a cancelled one leaves nothing, even when its stop cost the
  // connection (an SFTP session stopped mid-transfer is closed).
  target.KeepsBrokenOff = [this] {
    const TRequest request = static_cast<TRequest>(Request.load());
    return request == rqPause || (request != rqCancel && !IsOpen());
  };
  // The time is asked along with the transfer, in the same round trip.
  const bool askTime = KeepTimes && !AItem.Modified && !FNoMdtm && !resume && FFTP->PassiveInUse();
  if (askTime) FFTP->PipelinedLeader = "MDTM " + AName;
  int64_t size = 0;
  try {
    size = resume ? target.Continue(*FFTP, AName, AItem.Size) : target.Receive(*FFTP, AName, AItem.Size);
  } catch (...) {
    // A leader that never went (the local file could not be made) must not go with another file.
    FFTP->PipelinedLeader.clear();
    // The item's bytes say what a later attempt continues.
    if (OnBytes) OnBytes(target.Kept());
    throw;
  }
  std::optional<int64_t> time = AItem.Modified;
  if (askTime) time = TakeTime(FFTP->PipelinedLeaderReply);
  if (!KeepTimes) return size;
  if (!time && !askTime && !FNoMdtm) {
    FFTP->SendUncheckedCommand("MDTM " + AName);
    time = TakeTime(FFTP->LastReply);
  }
  if (time && !target.SetTime(*time)) FRemark = BatchNames::TimeNotKeptText(true, IdStrings::SystemErrorText(errno));
  return size;
}

std::optional<int64_t> TIdTransferConnection::TakeTime(const TIdRFCReply& AReply) {
  const int32_t code = AReply.NumericCode();
  if (code == 500 || code == 502) FNoMdtm = true;
  if (code != 213 || AReply.Text.empty()) return std::nullopt;
  return ParseFactTime(IdStrings::TrimControl(AReply.Text.front()));
}

int64_t TIdTransferConnection::Upload(const TIdQueueItem& AItem, const std::string& AName) {
  TFileStream local(AItem.LocalPath, fmOpenRead);
  FBase = 0;
  FFTP->Store(local, AName, false);
  FFTP->CheckTransferComplete();
  if (KeepTimes) {
    struct stat status {};
    if (::stat(AItem.LocalPath.c_str(), &status) == 0) {
      try {
        FFTP->SetModificationTime(AName, static_cast<int64_t>(status.st_mtim.tv_sec));
      } catch (const EIdProtocolReplyError& e) {
        // The file is there; its time is the server's own.
        FRemark = BatchNames::TimeNotKeptText(false, BatchNames::OneLine(e.what()));
      }
    }
  }
  return local.Size();
}

int64_t TIdTransferConnection::DownloadSftp(const TIdQueueItem& AItem) {
  TIdDownloadTarget target(AItem.LocalPath);
  const std::optional<struct stat> existing = target.Existing();
  const bool resume = AItem.Bytes > 0 && existing && S_ISREG(existing->st_mode);
  FBase = resume ? static_cast<int64_t>(existing->st_size) : 0;
  target.KeepsBrokenOff = [this] {
    const TRequest request = static_cast<TRequest>(Request.load());
    return request == rqPause || (request != rqCancel && !IsOpen());
  };
  const TIdDownloadTarget::TFetch fetch = [&](TStream& AStream, bool AResume) {
    FSFTP->Download(AItem.RemotePath, AStream, AResume);
  };
  int64_t size = 0;
  try {
    size = resume ? target.Continue(fetch, true, AItem.Size) : target.Receive(fetch, AItem.Size);
  } catch (...) {
    if (OnBytes) OnBytes(target.Kept());
    throw;
  }
  if (!KeepTimes) return size;
  std::optional<int64_t> time = AItem.Modified;
  if (!time) time = FSFTP->ModificationTime(AItem.RemotePath);
  if (time && !target.SetTime(*time)) FRemark = BatchNames::TimeNotKeptText(true, IdStrings::SystemErrorText(errno));
  return size;
}

int64_t TIdTransferConnection::UploadSftp(const TIdQueueItem& AItem) {
  TFileStream local(AItem.LocalPath, fmOpenRead);
  FBase = 0;
  struct stat status {};
  if (!KeepTimes || ::stat(AItem.LocalPath.c_str(), &status) != 0) {
    FSFTP->Upload(local, AItem.RemotePath, false);
    return local.Size();
  }
  // The time goes with the last writes: no round trip of its own per file.
  const std::string refused =
      FSFTP->UploadKeepingTime(local, AItem.RemotePath, static_cast<int64_t>(status.st_mtim.tv_sec));
  if (!refused.empty()) FRemark = BatchNames::TimeNotKeptText(false, BatchNames::OneLine(refused));
  return local.Size();
}
