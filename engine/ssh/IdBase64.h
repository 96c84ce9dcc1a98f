// Base64 (RFC 4648, the standard alphabet) as OpenSSH writes keys and hashed
// host names: padded with '=', no line breaks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace IdBase64 {

// ABytes in base64, padded.
std::string Encode(std::string_view ABytes);
// The bytes of AText; nothing unless it is canonical padded base64 (length
// a multiple of four, '=' only at the end, no bits set beyond the last
// byte), so that decoding and encoding again gives the same text.
std::optional<std::string> Decode(std::string_view AText);

}  // namespace IdBase64
