#include "ReplacingFileStream.h"
#include "IdStrings.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

[[noreturn]] void CannotCreate(const std::string& path, int error) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + IdStrings::SystemErrorText(error));
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Six characters that make a new file's name unique.
std::string RandomTag() {
  static constexpr char KChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  // Short requests from the system's pool are never cut short; a failure
  // leaves the bytes as they are, and O_EXCL still refuses a taken name.
  (void)::getrandom(bytes, sizeof bytes, 0);
  std::string tag;
  for (const unsigned char byte : bytes) tag += KChars[byte % (sizeof KChars - 1)];
  return tag;
}

// Creates a new, uniquely named hidden file in folder beside name; it is
// made by this call (O_EXCL), never an existing file or a link.
std::pair<TIdFileDescriptor, std::string> CreateBeside(int folder, const std::string& name,
                                                       const std::string& target) {
  // The temporary name must fit the folder's name limit even when the
  // target's own name fills it; it only has to be unique, not readable.
  // A target that could never be renamed into place fails before any byte comes.
  if (name.size() > NAME_MAX) CannotCreate(target, ENAMETOOLONG);
  const std::string prefix = ".", suffix = ".part-";
  const std::size_t room = NAME_MAX - prefix.size() - suffix.size() - 6;
  for (int attempt = 0;; ++attempt) {
    std::string part = prefix + name.substr(0, room) + suffix + RandomTag();
    TIdFileDescriptor file(
        ::openat(folder, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) return {std::move(file), std::move(part)};
    if (errno != EEXIST || attempt == 100) CannotCreate(target, errno);
  }
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

TIdFileDescriptor TReplacingFileStream::OpenFolderOf(const std::string& target) {
  const std::string folder = FolderOf(target);
  TIdFileDescriptor handle(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!handle) CannotCreate(target, errno);
  return handle;
}

std::string TReplacingFileStream::NameOf(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

TReplacingFileStream::TReplacingFileStream(const std::string& target)
    : TReplacingFileStream(CreateNew(OpenFolderOf(target), NameOf(target), target), NameOf(target), target) {}

TReplacingFileStream::TReplacingFileStream(int folder, const std::string& name, const std::string& target)
    : TReplacingFileStream(CreateNew(TIdFileDescriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), name, target), name,
                           target) {}

TReplacingFileStream::TNewFile TReplacingFileStream::CreateNew(TIdFileDescriptor folder, const std::string& name,
                                                               const std::string& target) {
  if (!folder) CannotCreate(target, errno);
  auto [file, part] = CreateBeside(folder.Get(), name, target);
  return {std::move(folder), std::move(file), part, FolderOf(target) + part};
}

TReplacingFileStream::TReplacingFileStream(TNewFile&& created, const std::string& name, const std::string& target)
    : TFileStream(std::move(created.File), created.Path),
      FFolder(std::move(created.Folder)),
      FPartName(created.Name),
      FName(name),
      FTarget(target) {}

TReplacingFileStream::~TReplacingFileStream() {
  if (!FCommitted) ::unlinkat(FFolder.Get(), FPartName.c_str(), 0);
}

void TReplacingFileStream::Commit() {
  // Only a plain file's own bits carry over: a link's would be 0777, and a
  // set-user-ID bit would make the server's bytes a program that runs as its owner.
  struct stat old {};
  const bool replacesFile =
      ::fstatat(FFolder.Get(), FName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replacesFile ? (old.st_mode & 0777) : (0666 & ~CurrentUmask());
  if (::fchmod(Handle(), mode) != 0 ||
      ::renameat(FFolder.Get(), FPartName.c_str(), FFolder.Get(), FName.c_str()) != 0)
    CannotCreate(FTarget, errno);
  FCommitted = true;
}
