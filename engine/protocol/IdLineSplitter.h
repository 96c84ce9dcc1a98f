// TIdLineSplitter: a destination stream that splits a listing into lines as
// its bytes arrive, so the splitting overlaps the transfer instead of
// following it. A line ends at CR, at LF, or at CR LF taken as one break
// (LF CR is two); a last line without an ending counts; the first NUL ends
// the text. Bytes are taken as they are, one character per byte.
// A listing is held in memory whole, so it is bounded: a hostile or broken
// server cannot make the engine grow without end. With a line handler the
// lines are handed over as they end instead of kept (a listing printed as
// it arrives), under the same bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Stream.h"

// Takes one line of a listing, without its ending; the text is only valid during the call.
using TIdLineHandler = std::function<void(std::string_view ALine)>;

class TIdLineSplitter : public TStream {
public:
  // Longest line, in bytes before its ending.
  static constexpr std::int64_t KMaxLineLength = 64 * 1024;
  // Most bytes of one listing.
  static constexpr std::int64_t KMaxSize = 256 * 1024 * 1024;
  // Most lines of one listing: a line costs memory of its own, so a listing
  // of empty lines would otherwise hold many times its size.
  static constexpr std::int64_t KMaxLines = 4 * 1024 * 1024;

  TIdLineSplitter() = default;
  // With other bounds (tests use small ones), and a line handler when given.
  TIdLineSplitter(std::int64_t AMaxLineLength, std::int64_t AMaxSize, std::int64_t AMaxLines,
                  TIdLineHandler AOnLine = {})
      : FMaxLineLength(AMaxLineLength), FMaxSize(AMaxSize), FMaxLines(AMaxLines), FOnLine(std::move(AOnLine)) {}
  // Hands each line to AOnLine instead of keeping it.
  explicit TIdLineSplitter(TIdLineHandler AOnLine)
      : TIdLineSplitter(KMaxLineLength, KMaxSize, KMaxLines, std::move(AOnLine)) {}

  // The count of bytes written: every write appends.
  std::int64_t Position() const override { return FSize; }
  // Throws EStreamError for any position but the end.
  void SetPosition(std::int64_t position) override;
  std::int64_t Size() const override { return FSize; }
  // Nothing can be read back: 0.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Splits the bytes on, across the ends of earlier writes.
  // Throws EIdListingLineTooLong, EIdListingTooLarge, EIdListingTooManyLines
  // past the bounds; the listing is then incomplete and to be dropped.
  // Also throws what the line handler throws.
  void Write(const void* buffer, std::int64_t count) override;
  // Nothing lies behind the end: does nothing.
  void Truncate() override {}

  // The lines, the last unended one included; the splitter is emptied.
  // With a line handler the last line goes to it, and nothing is returned.
  std::vector<std::string> TakeLines();

private:
  // Counts one ended line against the bound and keeps it or hands it over.
  void AddLine(std::string_view ALine);
  // Throws EIdListingLineTooLong when the unended line has grown past the bound.
  void CheckLineLength(std::int64_t ALength) const;

  std::int64_t FMaxLineLength = KMaxLineLength;
  std::int64_t FMaxSize = KMaxSize;
  std::int64_t FMaxLines = KMaxLines;
  TIdLineHandler FOnLine;
  std::vector<std::string> FLines;
  std::int64_t FLineCount = 0;
  std::string FPartial;     // the line not ended yet
  bool FAfterCR = false;    // the last byte was a CR: a LF first in the next write belongs to it
  bool FEnded = false;      // a NUL was seen: the rest is ignored
  std::int64_t FSize = 0;
};
