#pragma once
// TMemoryStream: a stream held in memory, such as a listing on its way to
// being split into lines.

#include <cstdint>

#include "Stream.h"

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  std::int64_t Position() const override { return FPosition; }
  // Throws EStreamError for a negative position.
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override { return FSize; }
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Throws EWriteError when memory runs out.
  void Write(const void* buffer, std::int64_t count) override;
  void Truncate() override;

  // The stream's bytes, valid until the next write or cut.
  const char* Memory() const { return FData; }
  // Empties the stream and moves the position to 0.
  void Clear();

private:
  // Makes room for at least capacity bytes, keeping the content.
  void Reserve(std::int64_t capacity);

  // Grown with realloc, which can move large blocks without copying them.
  char* FData = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
};
