/*
 * Cuts a byte stream into lines with one forward scan per write. Write looks for the next CR, LF
 * or NUL and passes each ended line to AddLine, which counts it and then keeps it or calls the
 * handler. What a write leaves open is carried to the next one in FPartial and FAfterCR. TakeLines
 * comes last: it flushes the open line and resets the state.
 */
#include "IdLineSplitter.h"

#include "IdException.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The first CR, LF or NUL in [AFrom, AEnd), or AEnd. A listing's lines are
// long runs of other bytes, so this looks at sixteen bytes at a time where
// the processor can.
const char* FindLineEnd(const char* AFrom, const char* AEnd) {
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i nul = _mm_setzero_si128();
  while (AEnd - AFrom >= 16) {
    __m128i bytes;
    std::memcpy(&bytes, AFrom, sizeof bytes);
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf)),
                                      _mm_cmpeq_epi8(bytes, nul));
    const int mask = _mm_movemask_epi8(hits);
    // Bit i of the mask stands for byte i, so the lowest set bit is the first hit: "abc\r\n" gives
    // binary 11000, hence offset 3.
    if (mask != 0) return AFrom + __builtin_ctz(static_cast<unsigned>(mask));
    AFrom += 16;
  }
#endif
  while (AFrom < AEnd && *AFrom != '\r' && *AFrom != '\n' && *AFrom != '\0') ++AFrom;
  return AFrom;
}

std::string Format(const char* AFormat, std::int64_t AValue) {
  std::string text(AFormat);
  // AFormat must contain "%d"; without it, replace throws std::out_of_range.
  text.replace(text.find("%d"), 2, std::to_string(AValue));
  return text;
}

}  // namespace

void TIdLineSplitter::SetPosition(std::int64_t position) {
  if (position != FSize) throw EStreamError("Invalid stream position.");
}

std::int64_t TIdLineSplitter::Read(void*, std::int64_t) { return 0; }

void TIdLineSplitter::CheckLineLength(std::int64_t ALength) const {
  if (ALength > FMaxLineLength) throw EIdListingLineTooLong(Format(IdText::ListingLineTooLong, FMaxLineLength));
}

void TIdLineSplitter::AddLine(std::string_view ALine) {
  if (FLineCount >= FMaxLines) throw EIdListingTooManyLines(Format(IdText::ListingTooManyLines, FMaxLines));
  ++FLineCount;
  if (FOnLine)
    FOnLine(ALine);
  else
    FLines.emplace_back(ALine);
}

void TIdLineSplitter::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  // Subtracting avoids the overflow that FSize + count could have.
  if (count > FMaxSize - FSize) throw EIdListingTooLarge(Format(IdText::ListingTooLarge, FMaxSize));
  FSize += count;
  // Bytes after the NUL still count towards the size and its bound.
  if (FEnded) return;
  const char* p = static_cast<const char*>(buffer);
  const char* const end = p + count;
  if (FAfterCR) {
    FAfterCR = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    const char* q = FindLineEnd(p, end);
    // Checked before appending, so FPartial stays within the bound: with a limit of 10, 8 bytes
    // held and 3 new ones throw.
    CheckLineLength(static_cast<std::int64_t>(FPartial.size() + static_cast<size_t>(q - p)));
    if (q == end) {
      FPartial.append(p, end);
      return;
    }
    if (*q == '\0') {
      FPartial.append(p, q);
      FEnded = true;
      return;
    }
    if (FPartial.empty()) {
      AddLine(std::string_view(p, static_cast<size_t>(q - p)));
    } else {
      FPartial.append(p, q);
      AddLine(FPartial);
      FPartial.clear();
    }
    if (*q == '\r') {
      if (q + 1 == end) {
        FAfterCR = true;
      } else if (q[1] == '\n') {
        ++q;
      }
    }
    p = q + 1;
  }
}

std::vector<std::string> TIdLineSplitter::TakeLines() {
  // Must precede the move, as AddLine may append to FLines.
  if (!FPartial.empty()) AddLine(FPartial);
  FPartial.clear();
  std::vector<std::string> lines = std::move(FLines);
  FLines.clear();
  FAfterCR = FEnded = false;
  FSize = FLineCount = 0;
  return lines;
}
