#include "transfer_escape.h"

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Appends one byte as \xNN.
void AppendHex(std::string& AOut, unsigned char AByte) {
  static const char KDigits[] = "0123456789abcdef";
  AOut += "\\x";
  AOut += KDigits[AByte >> 4];
  AOut += KDigits[AByte & 0xF];
}

// The length of the well-formed UTF-8 sequence at AText[APos] for a code
// point from U+00A0 up (one that a terminal shows, not obeys), or 0.
size_t PrintableUtf8Length(std::string_view AText, size_t APos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(AText[APos + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07;
  } else {
    return 0;
  }
  if (APos + length > AText.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return point >= 0xA0 ? length : 0;  // U+0080..U+009F are the C1 controls
}

// The length of the run of printable ASCII (0x20 to 0x7E) at the start of
// AText: the bulk of a listing, copied as it is.
size_t PrintableAsciiRun(std::string_view AText) {
  size_t at = 0;
#ifdef __SSE2__
  // Signed bytes below 0x20 are the C0 controls and every byte from 0x80.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  for (; AText.size() - at >= 16; at += 16) {
    __m128i bytes;
    std::memcpy(&bytes, AText.data() + at, sizeof bytes);
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del)));
    if (mask != 0) return at + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (at < AText.size() && AText[at] >= 0x20 && AText[at] < 0x7F) ++at;
  return at;
}

}  // namespace

// Appends AText to AOut with every control character (C0, DEL, C1) and
// every byte that is not well-formed UTF-8 escaped; printable text passes
// unchanged.
void AppendEscaped(std::string& AOut, std::string_view AText) {
  for (size_t pos = 0; pos < AText.size();) {
    const size_t run = PrintableAsciiRun(AText.substr(pos));
    AOut.append(AText.data() + pos, run);
    pos += run;
    if (pos == AText.size()) break;
    const unsigned char c = static_cast<unsigned char>(AText[pos]);
    if (const size_t length = c >= 0x80 ? PrintableUtf8Length(AText, pos) : 0; length > 0) {
      AOut.append(AText.substr(pos, length));
      pos += length;
      continue;
    }
    if (c == '\r') {
      AOut += "\\r";
    } else if (c == '\n') {
      AOut += "\\n";
    } else if (c == '\t') {
      AOut += "\\t";
    } else {
      AppendHex(AOut, c);
    }
    ++pos;
  }
}

// AText escaped as AppendEscaped does.
std::string Escaped(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  AppendEscaped(out, AText);
  return out;
}

// An error message for the terminal: its CR LF line breaks (a reply's text
// lines) become line breaks, everything else is escaped.
std::string EscapedMessage(std::string_view AMessage) {
  std::string out;
  while (!AMessage.empty()) {
    const size_t end = AMessage.find("\r\n");
    out += Escaped(AMessage.substr(0, end));
    if (end == std::string_view::npos) break;
    AMessage.remove_prefix(end + 2);
    if (!AMessage.empty()) out += "\n  ";
  }
  return out;
}
