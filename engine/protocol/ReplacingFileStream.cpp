#include "ReplacingFileStream.h"

#include "IdFileDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void CannotCreate(const std::string& path, int error) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// Creates an empty, uniquely named hidden file in target's folder and returns its name.
std::string CreateBeside(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary name must fit the folder's name limit even when the
  // target's own name fills it; it only has to be unique, not readable.
  // A target that could never be renamed into place fails before any byte comes.
  if (base.size() > NAME_MAX) CannotCreate(target, ENAMETOOLONG);
  const std::string prefix = ".", suffix = ".part-XXXXXX";
  const std::size_t room = NAME_MAX - prefix.size() - suffix.size();
  std::string name = folder + prefix + base.substr(0, room) + suffix;
  if (!TIdFileDescriptor(::mkstemp(name.data())))
    CannotCreate(target, errno);
  return name;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& target)
    : TFileStream(CreateBeside(target), fmOpenReadWrite), FTarget(target) {}

TReplacingFileStream::~TReplacingFileStream() {
  if (!FCommitted)
    ::unlink(FileName().c_str());
}

void TReplacingFileStream::Commit() {
  struct stat old {};
  const mode_t mode = ::stat(FTarget.c_str(), &old) == 0 ? (old.st_mode & 07777)
                                                          : (0666 & ~CurrentUmask());
  if (::chmod(FileName().c_str(), mode) != 0 || ::rename(FileName().c_str(), FTarget.c_str()) != 0)
    CannotCreate(FTarget, errno);
  FCommitted = true;
}
