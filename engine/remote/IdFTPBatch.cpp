// The batch's plan and its transfers: several files of one directory, and
// the files that a folder walk (IdFTPBatchFolders.cpp) planned.
#include "IdFTPBatch.h"

#include "FileStream.h"
#include "IdDownloadTarget.h"
#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdFTPRemote.h"
#include "IdPlainFileName.h"
#include "IdRemoteDownload.h"
#include "IdRemoteFileSystem.h"
#include "IdStrings.h"
#include "IdVerifyChecksum.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// The batch only refers to ARemote, which must outlive it.
TIdFTPBatch::TIdFTPBatch(TIdRemoteFileSystem& ARemote) : FRemote(ARemote) {}

// FRemote refers to the adapter that FOwnRemote holds, so FOwnRemote has to be declared ahead of
// it in the class.
TIdFTPBatch::TIdFTPBatch(TIdFTP& AFTP) : FOwnRemote(std::make_unique<TIdFTPRemote>(AFTP)), FRemote(*FOwnRemote) {}

TIdFTPBatch::~TIdFTPBatch() = default;

void TIdFTPBatch::Cancel() {
  // Set before the abort: AbortTransfer deals with the transfer under way, while the flag makes
  // CheckCancelled stop the plan before its next file.
  FCancelled = true;
  FRemote.AbortTransfer();
}

// Clears the plan, the report and the cancel flag of the run before. A Cancel therefore counts
// only for a run that has begun.
void TIdFTPBatch::Begin() {
  FReport = {};
  FFolders.clear();
  FFiles.clear();
  FVisited.clear();
  FCurrentFolder = -1;
  FCancelled = false;
  FLocalRoot.clear();
  FLocalFolders.clear();
  FLocalCanonical.clear();
  FListingBytes = 0;
}

void TIdFTPBatch::AddProblem(const std::string& APath, const std::string& AReason) {
  FReport.Problems.push_back({APath, AReason});
}

bool TIdFTPBatch::SessionGone() { return !FRemote.IsConnected(); }

void TIdFTPBatch::CheckCancelled() const {
  // The same exception type as an aborted transfer, so TransferPlan lets both end the run.
  if (FCancelled) throw EIdTransferAborted(IdText::TransferAborted);
}

// Skips the command when the session is already there, so consecutive files of one folder cost one
// change of directory. AFolder must be an index into FFolders.
void TIdFTPBatch::EnterFolder(int AFolder) {
  if (AFolder == FCurrentFolder) return;
  // Unknown until the command has succeeded: a failed CWD may leave the
  // server anywhere.
  FCurrentFolder = -2;
  FRemote.EnterDir(FFolders[static_cast<size_t>(AFolder)].RemotePath);
  FCurrentFolder = AFolder;
}

// Runs ABody and then goes back to the directory the session was in. An empty CurrentDir means
// there is nowhere known to return to, and the way back is left out.
void TIdFTPBatch::KeepingCurrentDir(const std::function<void()>& ABody) {
  const std::string start = FRemote.CurrentDir();
  try {
    ABody();
  } catch (...) {
    // The batch's own error is what the caller gets; the way back is a courtesy.
    try {
      if (!SessionGone() && !start.empty()) FRemote.EnterDir(start);
    } catch (const EIdException&) {
    }
    throw;
  }
  try {
    if (!start.empty()) FRemote.EnterDir(start);
  } catch (const EIdException& e) {
    // ABody has succeeded by now, so a refused return is only a problem in the report; a lost
    // session is still an error for the caller.
    if (SessionGone()) throw;
    AddProblem(start, "Cannot return to this folder: " + BatchNames::OneLine(e.what()));
  }
}

// Runs AOne on each planned file in order. An EIdException of one file becomes a problem and the
// loop goes on; a cancel or a lost session ends it.
void TIdFTPBatch::TransferPlan(const std::function<void(const TFile&)>& AOne) {
  TIdBatchFile info;
  info.Count = static_cast<int>(FFiles.size());
  info.TotalBytes = 0;
  // One unknown size makes the whole total unknown: sizes 100, -1, 50 give 100, then -1, and it
  // stays -1.
  for (const TFile& file : FFiles)
    info.TotalBytes = file.Size < 0 || info.TotalBytes < 0 ? -1 : info.TotalBytes + file.Size;
  for (const TFile& file : FFiles) {
    CheckCancelled();
    ++info.Index;
    info.Path = file.Path;
    info.Size = file.Size;
    const bool skipped = file.Folder >= 0 && FFolders[static_cast<size_t>(file.Folder)].Failed;
    if (!skipped) {
      if (OnFile) OnFile(info);
      // OnFile may have cancelled, so this is asked again before anything is sent.
      CheckCancelled();
      try {
        // Handed over, the file needs nothing of this session.
        if (file.Folder >= 0 && !OnHandOver) EnterFolder(file.Folder);
        AOne(file);
      } catch (const EIdTransferAborted&) {
        throw;
      } catch (const EIdException& e) {
        // Without a session the files that follow would fail as well, so the error goes to the
        // caller.
        if (SessionGone()) throw;
        AddProblem(file.Path, BatchNames::OneLine(e.what()));
      }
    }
    // Skipped and failed files count too, so the figure keeps in step with TotalBytes. An unknown
    // size adds 0: 100, -1, 50 give 0, 100 and 100 before each file.
    info.BytesBefore += file.Size < 0 ? 0 : file.Size;
  }
}

// --- Several files ---------------------------------------------------------------------

TIdBatchReport TIdFTPBatch::DownloadFiles(const std::vector<std::string>& ANames, const std::string& ALocalDir) {
  Begin();
  for (const std::string& name : ANames) {
    // Checked before the join, because a name with a path in it could lead out of ALocalDir.
    if (!IsPlainFileName(name)) {
      AddProblem(name, BatchNames::KNotPlainName);
      continue;
    }
    CheckCancelled();
    // All sizes are asked before the first transfer, so OnFile has the total from the start.
    // Folder -1 marks a file outside any planned folder: it is taken from the session's current
    // directory.
    FFiles.push_back({-1, name, BatchNames::Join(ALocalDir, name), name, FRemote.FileSize(name), false, {}});
  }
  TransferPlan([this](const TFile& AFile) { DownloadOne(AFile); });
  return FReport;
}

TIdBatchReport TIdFTPBatch::UploadFiles(const std::vector<std::string>& ALocalPaths) {
  Begin();
  for (const std::string& path : ALocalPaths) {
    const std::string name = std::filesystem::path(path).filename().string();
    if (!IsPlainFileName(name)) {
      AddProblem(path, BatchNames::KNotPlainName);
      continue;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // A file whose size cannot be read stays in the plan with -1; whether it can be opened shows
    // in UploadOne.
    FFiles.push_back({-1, name, path, path, error ? int64_t{-1} : static_cast<int64_t>(size), false, {}});
  }
  TransferPlan([this](const TFile& AFile) { UploadOne(AFile); });
  return FReport;
}

// --- One file ----------------------------------------------------------------------------

void TIdFTPBatch::DownloadOne(const TFile& AFile) {
  TIdFileDescriptor chosen;
  int folder = -1;
  if (AFile.Folder < 0) {
    // Several files go into the folder that the person chose, as named.
    const size_t slash = AFile.LocalPath.rfind('/');
    // The slash is kept, so "/a.txt" gives "/" and not an empty path; "a.txt" gives ".".
    const std::string dir = slash == std::string::npos ? "." : AFile.LocalPath.substr(0, slash + 1);
    // The check and the download below both work from this descriptor, so they mean the same
    // directory even if its path is renamed meanwhile. It closes when chosen goes out of scope.
    chosen.Reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!chosen) throw EFCreateError("Cannot create file \"" + AFile.LocalPath + "\". " + IdStrings::SystemErrorText(errno));
    folder = chosen.Get();
  } else {
    folder = OpenLocalFolder(AFile.Folder);
    // Reported with the folder.
    if (folder < 0) return;
  }
  // A plain name: the remote file's name is the local one too.
  const std::string& name = AFile.RemoteName;
  struct stat local {};
  // AT_SYMLINK_NOFOLLOW looks at a link itself, so a link whose target is missing still counts as
  // an existing file.
  if (::fstatat(folder, name.c_str(), &local, AT_SYMLINK_NOFOLLOW) != 0) {
    DownloadReplacing(AFile, folder, name, AFile.LocalPath);
    return;
  }
  if (S_ISDIR(local.st_mode)) {
    AddProblem(AFile.Path, "A local folder of that name exists; skipped.");
    return;
  }
  TIdExistingFile existing;
  existing.RemotePath = AFile.Path;
  existing.LocalPath = AFile.LocalPath;
  existing.LocalSize = static_cast<int64_t>(local.st_size);
  existing.RemoteSize = AFile.Size >= 0 ? AFile.Size : FRemote.FileSize(AFile.RemoteName);
  // Only a plain file is continued: appending through a link could write outside the folder.
  const bool plainFile = S_ISREG(local.st_mode);
  // Local 400 of remote 1000 can be continued; 1000 of 1000 cannot, nor can a file whose remote
  // size is -1. The server is asked last, only when the sizes and the file type allow it.
  existing.CanResume = plainFile && existing.RemoteSize > existing.LocalSize && FRemote.CanResume();
  // With no handler to ask, an existing file is left alone.
  const TIdExistingAction action = OnExisting ? OnExisting(existing) : TIdExistingAction::eaSkip;
  CheckCancelled();
  switch (action) {
    case TIdExistingAction::eaOverwrite: DownloadReplacing(AFile, folder, name, AFile.LocalPath); return;
    case TIdExistingAction::eaResume:
      // The handler may answer eaResume although CanResume was false, so the answer is checked
      // here.
      if (!existing.CanResume) {
        AddProblem(AFile.Path, BatchNames::CannotResumeReason(existing, plainFile));
        return;
      }
      DownloadResuming(AFile, folder);
      return;
    case TIdExistingAction::eaSkip: AddProblem(AFile.Path, "The local file exists; skipped."); return;
    case TIdExistingAction::eaRename: {
      const std::string renamed = BatchNames::FreeLocalName(AFile.LocalPath);
      // The new name is used relative to the same folder descriptor. Without a slash, npos + 1
      // wraps to 0 and the whole string is the name.
      DownloadReplacing(AFile, folder, renamed.substr(renamed.rfind('/') + 1), renamed);
      return;
    }
  }
}

// AName and ALocalPath are passed apart from AFile because a renamed download differs from the
// remote name. The file counts as completed only after VerifyFile returns; the time comes last, so
// a time that cannot be set does not undo that.
void TIdFTPBatch::DownloadReplacing(const TFile& AFile, int AFolder, const std::string& AName,
                                    const std::string& ALocalPath) {
  TIdDownloadTarget target(AFolder, AName, ALocalPath);
  RemoteDownload::Receive(target, FRemote, AFile.RemoteName, -1);
  VerifyFile(AFile.RemoteName, ALocalPath);
  ++FReport.Completed;
  if (KeepTimes) KeepDownloadTime(AFile, target);
}

// DownloadOne calls this only after CanResume held. The check covers the whole local file, the
// part from the earlier run included.
void TIdFTPBatch::DownloadResuming(const TFile& AFile, int AFolder) {
  TIdDownloadTarget target(AFolder, AFile.RemoteName, AFile.LocalPath);
  RemoteDownload::Continue(target, FRemote, AFile.RemoteName, -1);
  VerifyFile(AFile.RemoteName, AFile.LocalPath);
  ++FReport.Completed;
  if (KeepTimes) KeepDownloadTime(AFile, target);
}

void TIdFTPBatch::UploadOne(const TFile& AFile) {
  // Opened before the upload starts, so a local file that cannot be read never reaches the server.
  TFileStream local(AFile.LocalPath, fmOpenRead);
  FRemote.Upload(local, AFile.RemoteName, false);
  VerifyFile(AFile.RemoteName, AFile.LocalPath);
  ++FReport.Completed;
  if (KeepTimes) KeepUploadTime(AFile);
}

void TIdFTPBatch::VerifyFile(const std::string& ARemoteName, const std::string& ALocalPath) {
  // A false result is only noted in FUnverified, and the file still counts as completed. With
  // Verify off nothing is asked.
  if (Verify && !IdVerifyChecksum(FRemote, ARemoteName, ALocalPath)) FUnverified = true;
}

// Passes the file to OnHandOver, which must be set, instead of transferring it. AFile.Folder must
// be a planned folder, not -1.
void TIdFTPBatch::HandOver(const TFile& AFile, bool ADownload) {
  // Reported with the folder when it cannot be made.
  if (ADownload && OpenLocalFolder(AFile.Folder) < 0) return;
  const TFolder& folder = FFolders[static_cast<size_t>(AFile.Folder)];
  OnHandOver({folder.RemotePath, AFile.RemoteName, AFile.LocalPath, AFile.Path, AFile.Size, AFile.Modified});
  // Counts files handed over; how their transfers end is not known here.
  ++FReport.Completed;
}

// --- Modification times ----------------------------------------------------------------

void TIdFTPBatch::KeepDownloadTime(const TFile& AFile, const TIdDownloadTarget& ATarget) {
  // The time from the plan saves a request. Files planned by DownloadFiles have none, so the
  // server is asked; if it gives none either, the local time stays as it is, without a problem.
  std::optional<int64_t> time = AFile.Modified;
  // A server that does not know the request is not asked again (TIdFTPRemote).
  if (!time) time = FRemote.ModificationTime(AFile.RemoteName);
  if (time && !ATarget.SetTime(*time))
    AddProblem(AFile.Path, BatchNames::TimeNotKeptText(true, IdStrings::SystemErrorText(errno)));
}

void TIdFTPBatch::KeepUploadTime(const TFile& AFile) {
  struct stat local {};
  // The upload is already complete, so a local file that has gone since is passed over quietly.
  if (::stat(AFile.LocalPath.c_str(), &local) != 0) return;
  try {
    // Whole seconds only; the fraction of the local time is dropped.
    FRemote.SetModificationTime(AFile.RemoteName, static_cast<int64_t>(local.st_mtim.tv_sec));
  } catch (const EIdProtocolReplyError& e) {
    // Only a refusal by the server is reported here. Other errors go up to TransferPlan, which
    // decides whether the session is lost.
    AddProblem(AFile.Path, BatchNames::TimeNotKeptText(false, BatchNames::OneLine(e.what())));
  }
}
