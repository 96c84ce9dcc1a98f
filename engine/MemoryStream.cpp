/*
 * Keeps a growable byte buffer with one position that reads and writes share and advance; the
 * position may lie beyond the end, where reads yield nothing.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

void TMemoryStream::SetPosition(std::int64_t position) {
  if (position < 0) throw EStreamError("Invalid stream position.");
  FPosition = position;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const std::int64_t available = Size() - FPosition;
  const std::int64_t n = (count <= 0 || available <= 0) ? 0 : std::min(count, available);
  if (n > 0) std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t end = FPosition + count;
  try {
    // With 3 bytes stored and the position at 5, writing 2 grows the buffer to 7, and resize fills
    // bytes 3 and 4 with zeros.
    if (end > Size()) FData.resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    throw EWriteError("Stream write error: out of memory.");
  } catch (const std::length_error&) {
    throw EWriteError("Stream write error: out of memory.");
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
}

// Cuts but never extends: with the position at or past the end nothing changes.
void TMemoryStream::Truncate() {
  if (FPosition < Size()) FData.resize(static_cast<std::size_t>(FPosition));
}

void TMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}
