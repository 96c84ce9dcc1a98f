#include "IdDownloadTarget.h"

#include "FileStream.h"
#include "IdException.h"
#include "IdFTP.h"
#include "ReplacingFileStream.h"

#include <cerrno>
#include <fcntl.h>

TIdDownloadTarget::TIdDownloadTarget(const std::string& APath)
    : FOwnFolder(TReplacingFileStream::OpenFolderOf(APath)),
      FFolder(FOwnFolder.Get()),
      FName(TReplacingFileStream::NameOf(APath)),
      FPath(APath) {}

TIdDownloadTarget::TIdDownloadTarget(int AFolder, const std::string& AName, const std::string& APath)
    : FFolder(AFolder), FName(AName), FPath(APath) {}

std::optional<struct stat> TIdDownloadTarget::Existing() const {
  struct stat info {};
  if (::fstatat(FFolder, FName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return info;
}

bool TIdDownloadTarget::IsPlainFile() const {
  const std::optional<struct stat> existing = Existing();
  return existing && S_ISREG(existing->st_mode);
}

std::string TIdDownloadTarget::SizeDiffers(int64_t AReceived, int64_t AExpected) {
  return "The server sent " + std::to_string(AReceived) + " bytes where its listing said " +
         std::to_string(AExpected) + ".";
}

void TIdDownloadTarget::CheckSize(int64_t ASize, int64_t AExpected) {
  if (AExpected >= 0 && ASize != AExpected) throw EIdException(SizeDiffers(ASize, AExpected));
}

namespace {

TIdDownloadTarget::TFetch FetchOver(TIdFTP& AFTP, const std::string& ARemoteName) {
  return [&AFTP, &ARemoteName](TStream& AStream, bool AResume) {
    AFTP.Retrieve(ARemoteName, AStream, AResume);
    // The server's own 426 or 450 returns normally: its bytes are not the file.
    AFTP.CheckTransferComplete();
  };
}

}  // namespace

int64_t TIdDownloadTarget::Receive(TIdFTP& AFTP, const std::string& ARemoteName, int64_t AExpected) {
  return Receive(FetchOver(AFTP, ARemoteName), AExpected);
}

int64_t TIdDownloadTarget::Continue(TIdFTP& AFTP, const std::string& ARemoteName, int64_t AExpected) {
  const bool resumable = AFTP.ProbeResume();
  return Continue(FetchOver(AFTP, ARemoteName), resumable, AExpected);
}

int64_t TIdDownloadTarget::Receive(const TFetch& AFetch, int64_t AExpected) {
  FKept = 0;
  const bool nothingToLose = !IsPlainFile();
  TReplacingFileStream local(FFolder, FName, FPath);
  try {
    AFetch(local, false);
  } catch (const EIdServerAborted&) {
    // What the server cut short is not the file: nothing is kept.
    throw;
  } catch (...) {
    if (nothingToLose && KeepsBrokenOff && local.Position() > 0 && KeepsBrokenOff()) {
      try {
        local.Commit();
        FKept = local.Position();
      } catch (const EIdException&) {
        // The transfer's own error says more; nothing is kept.
      }
    }
    throw;
  }
  const int64_t size = local.Size();
  CheckSize(size, AExpected);
  local.Commit();
  return size;
}

int64_t TIdDownloadTarget::Continue(const TFetch& AFetch, bool AResumable, int64_t AExpected) {
  if (!AResumable) return Receive(AFetch, AExpected);
  // Never through a link that was put in the file's place after it was looked at.
  TFileStream local(FFolder, FName, FPath);
  const int64_t kept = local.Size();
  FKept = kept;
  local.SetPosition(kept);
  try {
    AFetch(local, true);
  } catch (const EIdServerAborted&) {
    // What the server cut short comes off again.
    local.SetPosition(kept);
    local.Truncate();
    throw;
  } catch (...) {
    // What came before the break stays, to be continued.
    FKept = local.Position();
    throw;
  }
  const int64_t size = local.Size();
  if (AExpected >= 0 && size != AExpected) {
    // What does not add up to the file comes off again.
    local.SetPosition(kept);
    local.Truncate();
  }
  CheckSize(size, AExpected);
  FKept = size;
  return size;
}

bool TIdDownloadTarget::SetTime(int64_t ATime) const {
  const struct timespec times[2] = {{static_cast<time_t>(ATime), 0}, {static_cast<time_t>(ATime), 0}};
  // The file that the transfer made, never a link put in its place since.
  return ::utimensat(FFolder, FName.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
