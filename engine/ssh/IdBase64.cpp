/*
 * Converts between bytes and base64 text by way of a 24-bit group, three bytes to four characters.
 */
#include "IdBase64.h"

#include <cstdint>

namespace IdBase64 {

namespace {

constexpr char KAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits of a base64 character, -1 for any other byte.
int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Encode(std::string_view ABytes) {
  std::string text;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((ABytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < ABytes.size(); i += 3) {
    const std::size_t count = ABytes.size() - i < 3 ? ABytes.size() - i : 3;
    uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = group << 8 | (j < count ? static_cast<unsigned char>(ABytes[i + j]) : 0u);
    // A group of count bytes fills count + 1 characters and '=' the rest: the byte 0x4D makes
    // 0x4D0000, whose first six-bit pieces 19 and 16 give "TQ", then "==".
    for (std::size_t j = 0; j < 4; ++j) text += j <= count ? KAlphabet[(group >> (18 - 6 * j)) & 0x3F] : '=';
  }
  return text;
}

std::optional<std::string> Decode(std::string_view AText) {
  // Empty text passes and decodes to no bytes, which differs from a refusal.
  if (AText.size() % 4 != 0) return std::nullopt;
  // Two at most: a third '=' stays among the digits, where ValueOf refuses it.
  std::size_t padding = 0;
  while (padding < 2 && padding < AText.size() && AText[AText.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  bytes.reserve(AText.size() / 4 * 3);
  uint32_t group = 0;
  const std::size_t digits = AText.size() - padding;
  for (std::size_t i = 0; i < digits; ++i) {
    const int value = ValueOf(AText[i]);
    if (value < 0) return std::nullopt;
    group = group << 6 | static_cast<uint32_t>(value);
    if (i % 4 == 3) {
      bytes += static_cast<char>(group >> 16);
      bytes += static_cast<char>(group >> 8);
      bytes += static_cast<char>(group);
      group = 0;
    }
  }
  // The last group: two or three characters give one or two bytes, and the
  // bits beyond them must be clear.
  if (padding == 2) {
    // Two characters carry 12 bits, four of them spare: "TQ==" leaves 0x4D0 and yields 0x4D, while
    // "TR==" leaves 0x4D1 and is refused.
    if ((group & 0xF) != 0) return std::nullopt;
    bytes += static_cast<char>(group >> 4);
  } else if (padding == 1) {
    if ((group & 0x3) != 0) return std::nullopt;
    bytes += static_cast<char>(group >> 10);
    bytes += static_cast<char>(group >> 2);
  }
  return bytes;
}

}  // namespace IdBase64
