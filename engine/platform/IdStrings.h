// Small text helpers that the engine's layers share: trimming, case-blind
// comparison and dotted-quad addresses, each kept in this one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace IdStrings {

// AText without the bytes 0..32 (blanks and control characters) at both ends.
std::string_view TrimControl(std::string_view AText);
// Whether A and B are equal when ASCII letters are compared without case.
bool EqualsNoCase(std::string_view A, std::string_view B);
// The IPv4 address of AText in host order when it is four decimal fields of
// 0 to 255 split by dots, leading zeros allowed ("192.168.001.010" is
// 192.168.1.10); nothing else (no signs, blanks or empty fields).
std::optional<uint32_t> ParseDottedQuad(std::string_view AText);
// The system's text for the error number AErrno ("No such file or
// directory"); safe on any thread, unlike strerror.
std::string SystemErrorText(int AErrno);

}  // namespace IdStrings
