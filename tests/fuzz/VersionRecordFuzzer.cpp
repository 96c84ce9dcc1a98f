// ReadFileVersion on any file: it reads or it says no and leaves the numbers
// as they were; numbers that it reads come from a version record in the file.
#include "FuzzCheck.h"

#include "core/VersionRecord.h"
#include "core/utils.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// One file in memory, rewritten for every input: no disk, no clean-up.
int MemoryFile() {
  static const int fd = memfd_create("version-record", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  return fd;
}

void WriteFile(int fd, const std::uint8_t* bytes, std::size_t size) {
  FUZZ_CHECK(ftruncate(fd, 0) == 0);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(wrote > 0);
    done += static_cast<std::size_t>(wrote);
  }
}

// Whether the bytes hold a record with this file version.
bool HoldsRecord(const std::uint8_t* bytes, std::size_t size, std::uint32_t ms, std::uint32_t ls) {
  for (std::size_t at = 0; at + sizeof(TVersionRecord) <= size; ++at) {
    TVersionRecord record;
    std::memcpy(&record, bytes + at, sizeof record);
    if (record.Signature == kVersionSignature && record.FileVersionMS == ms && record.FileVersionLS == ls)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const int fd = MemoryFile();
  WriteFile(fd, bytes, size);
  const QString path = QStringLiteral("/proc/self/fd/") + QString::number(fd);
  constexpr quint16 kUnset = 0xBEEF;
  quint16 major = kUnset, minor = kUnset, release = kUnset, build = kUnset;
  if (!ReadFileVersion(path, major, minor, release, build)) {
    FUZZ_CHECK(major == kUnset && minor == kUnset && release == kUnset && build == kUnset);
    return 0;
  }
  FUZZ_CHECK(HoldsRecord(bytes, size, (std::uint32_t{major} << 16) | minor, (std::uint32_t{release} << 16) | build));
  return 0;
}
