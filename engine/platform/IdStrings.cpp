/*
 * Plain functions without shared state; letters are folded by ASCII arithmetic, so the locale has
 * no influence on a comparison.
 */
#include "IdStrings.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace IdStrings {

namespace {

unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

}  // namespace

// The result points into the caller's text and lives no longer than it; text of blanks alone gives
// an empty view.
std::string_view TrimControl(std::string_view AText) {
  auto control = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!AText.empty() && control(AText.front())) AText.remove_prefix(1);
  while (!AText.empty() && control(AText.back())) AText.remove_suffix(1);
  return AText;
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           return Lower(static_cast<unsigned char>(x)) == Lower(static_cast<unsigned char>(y));
         });
}

std::optional<uint32_t> ParseDottedQuad(std::string_view AText) {
  uint32_t address = 0;
  for (int field = 0; field < 4; ++field) {
    // The last field takes all that is left, so "1.2.3.4.5" fails: the number in "4.5" ends at the
    // dot, before the end of the field.
    const size_t dot = field < 3 ? AText.find('.') : AText.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view digits = AText.substr(0, dot);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 255)
      return std::nullopt;
    address = (address << 8) | value;
    AText.remove_prefix(field < 3 ? dot + 1 : dot);
  }
  return address;
}

std::string SystemErrorText(int AErrno) {
  char buffer[256];
  // The GNU strerror_r returns either its own constant text or the buffer.
  return ::strerror_r(AErrno, buffer, sizeof buffer);
}

}  // namespace IdStrings
