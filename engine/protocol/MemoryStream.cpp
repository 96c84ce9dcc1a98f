/*
 * Keeps a stream's bytes in one heap block that grows as writes need it, with size, capacity and
 * position tracked apart.
 */
#include "MemoryStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TMemoryStream::~TMemoryStream() { std::free(FData); }

void TMemoryStream::SetPosition(std::int64_t position) {
  if (position < 0) throw EStreamError("Invalid stream position.");
  FPosition = position;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Negative when the position lies past the end; the read then returns 0 and leaves the position
  // alone.
  const std::int64_t available = FSize - FPosition;
  const std::int64_t n = (count <= 0 || available <= 0) ? 0 : std::min(count, available);
  if (n > 0) std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

void TMemoryStream::Reserve(std::int64_t capacity) {
  if (capacity <= FCapacity) return;
  // At least doubles: from 100, a need of 101 gives 200, a need of 500 gives 500.
  const std::int64_t grown = std::max(capacity, FCapacity * 2);
  // Kept apart from FData, because a failed realloc leaves the old block allocated and still owned
  // here.
  void* data = std::realloc(FData, static_cast<size_t>(grown));
  if (!data) throw EWriteError("Stream write error: out of memory.");
  FData = static_cast<char*>(data);
  FCapacity = grown;
}

void TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  const std::int64_t end = FPosition + count;
  Reserve(end);
  // A gap left by a position past the end reads as zeros.
  if (FPosition > FSize) std::memset(FData + FSize, 0, static_cast<size_t>(FPosition - FSize));
  std::memcpy(FData + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  FSize = std::max(FSize, end);
}

// Never lengthens the stream, and keeps the capacity.
void TMemoryStream::Truncate() { FSize = std::min(FSize, FPosition); }

void TMemoryStream::Clear() {
  std::free(FData);
  FData = nullptr;
  FSize = FCapacity = FPosition = 0;
}
