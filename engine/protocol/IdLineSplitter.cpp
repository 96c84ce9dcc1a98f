#include "IdLineSplitter.h"

void TIdLineSplitter::SetPosition(std::int64_t position) {
  if (position != FSize) throw EStreamError("Invalid stream position.");
}

std::int64_t TIdLineSplitter::Read(void*, std::int64_t) { return 0; }

void TIdLineSplitter::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  FSize += count;
  if (FEnded) return;
  const char* p = static_cast<const char*>(buffer);
  const char* const end = p + count;
  if (FAfterCR) {
    FAfterCR = false;
    if (*p == '\n') ++p;
  }
  while (p < end) {
    const char* q = p;
    while (q < end && *q != '\r' && *q != '\n' && *q != '\0') ++q;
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
      FLines.emplace_back(p, q);
    } else {
      FPartial.append(p, q);
      FLines.push_back(std::move(FPartial));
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
  if (!FPartial.empty()) FLines.push_back(std::move(FPartial));
  FPartial.clear();
  std::vector<std::string> lines = std::move(FLines);
  FLines.clear();
  FAfterCR = FEnded = false;
  FSize = 0;
  return lines;
}
