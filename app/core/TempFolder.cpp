/*
 * Provides a per-user folder under the temporary directory and empty files inside it, throwing
 * EFCreateError at the first step that fails. CreatePrivateTempFile checks the name, then has
 * PrivateTempDir create or verify the folder, and only then opens the file.
 */
#include "core/TempFolder.h"

#include "IdFileDescriptor.h"
#include "IdPlainFileName.h"

#include "core/utils.h"

#include "Stream.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const std::string& path, const std::string& reason) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + reason);
}

}  // namespace

std::string PrivateTempDir() {
  const std::string dir =
      QFile::encodeName(GetTempDir()).toStdString() + "vondrel-ftp-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    CannotCreate(dir, std::strerror(errno));
  // An existing folder of that name may have been put there by someone else.
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at this path fails the directory test below
  // even when it points to a directory.
  if (::lstat(dir.c_str(), &info) != 0)
    CannotCreate(dir, std::strerror(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    CannotCreate(dir, "The folder is not a private folder of the user");
  // A folder left with mode 0755 gives 0755 & 077 = 055, so it is tightened to 0700. The owner
  // test comes first because only the user's own folder may be adjusted.
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    CannotCreate(dir, std::strerror(errno));
  return dir + "/";
}

std::string CreatePrivateTempFile(std::string_view name) {
  if (!IsPlainFileName(name))
    CannotCreate(QFile::encodeName(GetTempDir()).toStdString() + std::string(name),
                 "Not a plain file name");
  const std::string path = PrivateTempDir() + std::string(name);
  const TIdFileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file)
    CannotCreate(path, std::strerror(errno));
  // A file left from an earlier run keeps its mode on O_TRUNC.
  if (::fchmod(file.Get(), 0600) != 0)
    CannotCreate(path, std::strerror(errno));
  return path;
}
