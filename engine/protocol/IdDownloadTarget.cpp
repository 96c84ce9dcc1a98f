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

int64_t TIdDownloadTarget::Receive(TIdFTP& AFTP, const std::string& ARemoteName, int64_t AExpected) {
  FKept = 0;
  const bool nothingToLose = !IsPlainFile();
  TReplacingFileStream local(FFolder, FName, FPath);
  try {
    AFTP.Retrieve(ARemoteName, local, false);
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
  // The server's own 426 or 450 returns normally: its bytes are not the file.
  AFTP.CheckTransferComplete();
  const int64_t size = local.Size();
  CheckSize(size, AExpected);
  local.Commit();
  return size;
}

int64_t TIdDownloadTarget::Continue(TIdFTP& AFTP, const std::string& ARemoteName, int64_t AExpected) {
  if (!AFTP.ProbeResume()) return Receive(AFTP, ARemoteName, AExpected);
  // Never through a link that was put in the file's place after it was looked at.
  TFileStream local(FFolder, FName, FPath);
  const int64_t kept = local.Size();
  FKept = kept;
  local.SetPosition(kept);
  try {
    AFTP.Retrieve(ARemoteName, local, true);
  } catch (...) {
    // What came before the break stays, to be continued.
    FKept = local.Position();
    throw;
  }
  const int64_t size = local.Size();
  if (AFTP.ServerAborted() || (AExpected >= 0 && size != AExpected)) {
    // What the server cut short, or what does not add up to the file, comes off again.
    local.SetPosition(kept);
    local.Truncate();
  }
  AFTP.CheckTransferComplete();
  CheckSize(size, AExpected);
  FKept = size;
  return size;
}

bool TIdDownloadTarget::SetTime(int64_t ATime) const {
  const struct timespec times[2] = {{static_cast<time_t>(ATime), 0}, {static_cast<time_t>(ATime), 0}};
  // The file that the transfer made, never a link put in its place since.
  return ::utimensat(FFolder, FName.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}
