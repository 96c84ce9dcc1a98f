/*
 * Reads known hosts files within a size bound and replaces the program's own file as a whole. Both
 * readers open the file without blocking, check the open descriptor rather than the path, and then
 * take the bytes through ReadBounded. ReadShared turns a failure into nothing, while ReadOwn
 * throws and lets only a missing file pass as empty text. WriteOwn makes the folder, fills a fresh
 * temporary file there, flushes it and renames it into place, so a failure before the rename
 * leaves the old file untouched. No state is kept between calls.
 */
#include "IdKnownHostsFile.h"

#include "IdFileDescriptor.h"
#include "IdFileOwnership.h"
#include "IdHomeFolder.h"
#include "IdKnownHostsError.h"
#include "IdStrings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace IdKnownHostsFile {

namespace {

// AFormat with its two "%s" replaced by the quoted file name and AReason.
std::string Message(const char* AFormat, const std::string& APath, const std::string& AReason) {
  // The second search starts behind the inserted name, so a "%s" inside a path is not taken for
  // the reason's place. With "/a" put in at 21, the quoted name fills 21 to 24 and the search goes
  // on from 25.
  std::string text = AFormat;
  const std::size_t first = text.find("%s");
  text.replace(first, 2, "\"" + APath + "\"");
  const std::size_t second = text.find("%s", first + APath.size() + 2);
  text.replace(second, 2, AReason);
  return text;
}

[[noreturn]] void Refuse(const std::string& APath, const std::string& AReason) {
  throw EIdKnownHostsRefused(Message(IdKnownHostsText::Refused, APath, AReason));
}

[[noreturn]] void CannotWrite(const std::string& APath, int AErrno) {
  throw EIdKnownHostsError(Message(IdKnownHostsText::NotWritten, APath, IdStrings::SystemErrorText(AErrno)));
}

// Up to KMaxSize + 1 bytes of AFd: one more than allowed tells a file that
// grew past the bound after it was measured. Nothing, with AError, when a
// read fails.
std::optional<std::string> ReadBounded(int AFd, int& AError) {
  std::string text;
  char buffer[65536];
  while (static_cast<int64_t>(text.size()) <= KMaxSize) {
    // The loop condition keeps this at 1 or more, and it shrinks the last read so that the text
    // ends at KMaxSize + 1 bytes at most.
    const std::size_t room = static_cast<std::size_t>(KMaxSize + 1) - text.size();
    const ssize_t got = ::read(AFd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      AError = errno;
      return std::nullopt;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// "known_hosts" gives ".", "/known_hosts" gives "/" and "/a/b" gives "/a". "/" and "." give
// themselves, which MakeFolders uses to end its recursion.
std::string FolderOf(const std::string& APath) {
  const std::size_t slash = APath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : APath.substr(0, slash);
}

std::string NameOf(const std::string& APath) {
  const std::size_t slash = APath.rfind('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// Makes AFolder and the folders above it that are missing, mode 0700.
void MakeFolders(const std::string& AFolder, const std::string& APath) {
  struct stat info {};
  if (AFolder.empty() || ::stat(AFolder.c_str(), &info) == 0) return;
  // The parent comes first, since mkdir makes one level only. EEXIST below is no failure: another
  // process may have made the folder since the stat.
  MakeFolders(FolderOf(AFolder) == AFolder ? std::string() : FolderOf(AFolder), APath);
  if (::mkdir(AFolder.c_str(), 0700) != 0 && errno != EEXIST) CannotWrite(APath, errno);
}

std::string RandomTag() {
  static constexpr char KChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[8] = {};
  // A failure leaves the bytes as they are; O_EXCL still refuses a taken name.
  (void)::getrandom(bytes, sizeof bytes, 0);
  std::string tag;
  // sizeof counts the closing NUL, so the remainder is taken by 62: a byte of 65 gives index 3,
  // "D".
  for (const unsigned char byte : bytes) tag += KChars[byte % (sizeof KChars - 1)];
  return tag;
}

// A new file beside AName in AFolder, made by this call (never an existing
// file or link), mode 0600 whatever the umask.
std::pair<TIdFileDescriptor, std::string> CreateBeside(int AFolder, const std::string& AName,
                                                       const std::string& APath) {
  // The name is cut so that the two dots and the 8 characters of the tag still fit into NAME_MAX.
  const std::string prefix = "." + AName.substr(0, NAME_MAX - 16) + ".";
  for (int attempt = 0;; ++attempt) {
    std::string name = prefix + RandomTag();
    TIdFileDescriptor file(::openat(AFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file) {
      if (::fchmod(file.Get(), 0600) != 0) {
        // Kept before unlinkat, which may set errno anew.
        const int error = errno;
        ::unlinkat(AFolder, name.c_str(), 0);
        CannotWrite(APath, error);
      }
      return {std::move(file), std::move(name)};
    }
    // Only a taken name is worth another tag, and after 101 attempts that too is given up.
    if (errno != EEXIST || attempt == 100) CannotWrite(APath, errno);
  }
}

// Writes AText to AFd and makes it durable; the errno of a failure, or 0.
int WriteAll(TIdFileDescriptor& AFile, std::string_view AText) {
  // write may take fewer bytes than offered, so the rest is offered again until nothing is left.
  while (!AText.empty()) {
    const ssize_t done = ::write(AFile.Get(), AText.data(), AText.size());
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    AText.remove_prefix(static_cast<std::size_t>(done));
  }
  // The bytes must be on disk before WriteOwn renames the file, or a crash could leave the new
  // name with missing content. A failing close counts as a failed write too.
  if (::fsync(AFile.Get()) != 0) return errno;
  return AFile.Close() ? 0 : errno;
}

}  // namespace

std::optional<std::string> ReadShared(const std::string& APath) {
  // Non-blocking, so that a FIFO at the place does not stop the open.
  TIdFileDescriptor file(::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > KMaxSize)
    return std::nullopt;
  int error = 0;
  std::optional<std::string> text = ReadBounded(file.Get(), error);
  // The size from fstat may be out of date by now, so the bytes really read are measured again.
  if (!text || static_cast<int64_t>(text->size()) > KMaxSize) return std::nullopt;
  return text;
}

std::string ReadOwn(const std::string& APath) {
  TIdFileDescriptor file(::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    // Only a missing file counts as empty. Taking another failure for empty would let a later
    // write replace entries that were never seen.
    if (errno == ENOENT) return {};
    Refuse(APath, errno == ELOOP ? IdKnownHostsText::IsLink : IdStrings::SystemErrorText(errno));
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) Refuse(APath, IdStrings::SystemErrorText(errno));
  if (!S_ISREG(info.st_mode)) Refuse(APath, IdKnownHostsText::NotRegular);
  if (const std::string unsafe = UnsafeOwnership(file.Get()); !unsafe.empty()) Refuse(APath, unsafe);
  if (info.st_size > KMaxSize) Refuse(APath, IdKnownHostsText::TooLarge);
  int error = 0;
  std::optional<std::string> text = ReadBounded(file.Get(), error);
  if (!text) Refuse(APath, IdStrings::SystemErrorText(error));
  if (static_cast<int64_t>(text->size()) > KMaxSize) Refuse(APath, IdKnownHostsText::TooLarge);
  return std::move(*text);
}

void WriteOwn(const std::string& APath, std::string_view AText) {
  const std::string folderPath = FolderOf(APath);
  MakeFolders(folderPath, APath);
  // Held open so that creating, renaming and the final fsync act on the same folder, even if its
  // path comes to mean another one meanwhile.
  TIdFileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) CannotWrite(APath, errno);
  const std::string name = NameOf(APath);
  auto [file, temporary] = CreateBeside(folder.Get(), name, APath);
  int error = WriteAll(file, AText);
  if (error == 0 && ::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    CannotWrite(APath, error);
  }
  // The rename itself made durable; a failure here loses nothing written.
  (void)::fsync(folder.Get());
}

// The views point into AText, whose bytes must outlive them. "a\r\nb\n" gives "a" and "b" with no
// empty line at the end; a CR at the very end without an LF stays in its line.
std::vector<std::string_view> Lines(std::string_view AText) {
  std::vector<std::string_view> lines;
  while (!AText.empty()) {
    const std::size_t end = AText.find('\n');
    std::string_view line = AText.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    AText.remove_prefix(end + 1);
  }
  return lines;
}

// Empty when no home folder is known, so a caller must check before opening it.
std::string UserFile() {
  const std::string home = IdHomeFolder();
  return home.empty() ? std::string() : home + "/.ssh/known_hosts";
}

std::string SystemFile() { return "/etc/ssh/ssh_known_hosts"; }

}  // namespace IdKnownHostsFile
