// TIdLineSplitter: a destination stream that splits a listing into lines as
// its bytes arrive, so the splitting overlaps the transfer instead of
// following it. A line ends at CR, at LF, or at CR LF taken as one break
// (LF CR is two); a last line without an ending counts; the first NUL ends
// the text. Bytes are taken as they are, one character per byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Stream.h"

class TIdLineSplitter : public TStream {
public:
  // The count of bytes written: every write appends.
  std::int64_t Position() const override { return FSize; }
  // Throws EStreamError for any position but the end.
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override { return FSize; }
  // Nothing can be read back: 0.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Splits the bytes on, across the ends of earlier writes.
  void Write(const void* buffer, std::int64_t count) override;
  // Nothing lies behind the end: does nothing.
  void Truncate() override {}

  // The lines, the last unended one included; the splitter is emptied.
  std::vector<std::string> TakeLines();

private:
  std::vector<std::string> FLines;
  std::string FPartial;     // the line not ended yet
  bool FAfterCR = false;    // the last byte was a CR: a LF first in the next write belongs to it
  bool FEnded = false;      // a NUL was seen: the rest is ignored
  std::int64_t FSize = 0;
};
