#pragma once
// TMemoryStream: a stream held in memory, such as a listing on its way to
// being split into lines.

#include <cstdint>
#include <vector>

#include "Stream.h"

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;

  std::int64_t Position() const override { return FPosition; }
  // Throws EStreamError for a negative position.
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(FData.size()); }
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Throws EWriteError when memory runs out.
  void Write(const void* buffer, std::int64_t count) override;
  void Truncate() override;

  // The stream's bytes, valid until the next write or cut.
  const char* Memory() const { return FData.data(); }
  // Empties the stream and moves the position to 0.
  void Clear();

private:
  std::vector<char> FData;
  std::int64_t FPosition = 0;
};
