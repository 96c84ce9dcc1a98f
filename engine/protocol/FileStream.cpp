/*
 * Reads and writes a file through one descriptor and reports system failures as stream exceptions
 * that carry the file name and the system's reason. FPosition mirrors the descriptor's own offset:
 * each transfer adds the bytes it moved, which is how SetPosition can skip a needless seek and
 * Truncate knows where to cut. Moving the descriptor's offset from outside would break both.
 */
#include "FileStream.h"
#include "IdStrings.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string SystemReason(int error) { return IdStrings::SystemErrorText(error); }

int OpenFlags(TFileMode mode) {
  switch (mode) {
    case fmOpenRead: return O_RDONLY;
    case fmOpenReadWrite: return O_RDWR;
    case fmCreate: return O_RDWR | O_CREAT | O_TRUNC;
  }
  return O_RDONLY;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
  FFile.Reset(::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666));
  if (!FFile) {
    const std::string reason = SystemReason(errno);
    if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
  }
  struct stat info {};
  // Opening a folder read-only succeeds, so it has to be recognised afterwards.
  if (::fstat(FFile.Get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    FFile.Close();
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + SystemReason(EISDIR));
  }
}

// The file is found by name relative to folder, and a symbolic link in the last part is refused;
// fileName plays no part in opening it. The file must exist, since O_CREAT is not given.
TFileStream::TFileStream(int folder, const std::string& name, const std::string& fileName) : FFileName(fileName) {
  FFile.Reset(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!FFile) throw EFOpenError("Cannot open file \"" + fileName + "\". " + SystemReason(errno));
  // A device or a pipe of that name would take the bytes somewhere else.
  struct stat info {};
  if (::fstat(FFile.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    FFile.Close();
    throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                      (error == EINVAL ? std::string("Not a plain file") : SystemReason(error)));
  }
}

TFileStream::TFileStream(TIdFileDescriptor file, const std::string& fileName)
    : FFileName(fileName), FFile(std::move(file)) {}

TFileStream::~TFileStream() = default;

void TFileStream::SetPosition(std::int64_t position) {
  if (position < 0) throw EStreamError("Invalid stream position.");
  if (position == FPosition) return;
  if (::lseek(FFile.Get(), static_cast<off_t>(position), SEEK_SET) < 0)
    throw EStreamError("Cannot seek in \"" + FFileName + "\". " + SystemReason(errno));
  FPosition = position;
}

std::int64_t TFileStream::Size() const {
  struct stat info {};
  if (::fstat(FFile.Get(), &info) < 0)
    throw EReadError("Stream read error: " + FFileName + ". " + SystemReason(errno));
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    // One read may give fewer bytes than asked, and 0 at the end of the file; a caller that needs
    // them all must loop.
    const ssize_t n = ::read(FFile.Get(), buffer, static_cast<std::size_t>(count));
    if (n >= 0) {
      FPosition += n;
      return n;
    }
    if (errno != EINTR)
      throw EReadError("Stream read error: " + FFileName + ". " + SystemReason(errno));
  }
}

void TFileStream::Write(const void* buffer, std::int64_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::write(FFile.Get(), bytes, static_cast<std::size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw EWriteError("Stream write error: " + FFileName + ". " + SystemReason(n < 0 ? errno : ENOSPC));
    // After a short write the loop goes on with the rest: of 100 bytes with 60 taken, 40 remain
    // from offset 60. If a later pass fails, FPosition still counts what was written.
    bytes += n;
    count -= n;
    FPosition += n;
  }
}

void TFileStream::Truncate() {
  // Only shortens: ftruncate would extend a file that ends before FPosition.
  if (Size() <= FPosition) return;
  if (::ftruncate(FFile.Get(), static_cast<off_t>(FPosition)) < 0)
    throw EWriteError("Stream write error: " + FFileName + ". " + SystemReason(errno));
}

void TFileStream::WriteFromPipe(int pipe, std::int64_t count) {
  while (count > 0) {
    const ssize_t n = ::splice(pipe, nullptr, FFile.Get(), nullptr, static_cast<std::size_t>(count), SPLICE_F_MOVE);
    if (n < 0 && errno == EINTR) continue;
    // Some file systems cannot splice; what is left of count then goes through a buffer. Bytes
    // already moved are off the count, so none is awaited twice.
    if (n < 0 && errno == EINVAL) return CopyFromPipe(pipe, count);
    if (n <= 0)
      throw EWriteError("Stream write error: " + FFileName + ". " + SystemReason(n < 0 ? errno : ENOSPC));
    count -= n;
    FPosition += n;
  }
}

void TFileStream::CopyFromPipe(int pipe, std::int64_t count) {
  constexpr std::int64_t KBlock = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[KBlock]);
  while (count > 0) {
    const ssize_t n = ::read(pipe, buffer.get(), static_cast<std::size_t>(std::min(count, KBlock)));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the writing ends are closed with count bytes still due, which is reported as a
    // broken pipe.
    if (n <= 0)
      throw EWriteError("Stream write error: " + FFileName + ". " + SystemReason(n < 0 ? errno : EPIPE));
    // Write advances FPosition itself, so it is not added here as in WriteFromPipe.
    Write(buffer.get(), n);
    count -= n;
  }
}
