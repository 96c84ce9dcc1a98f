// The texts of SSH keys: base64 as known_hosts and the agent write it, and
// the fingerprint as ssh and ssh-keygen print it.
#pragma once

#include <string>
#include <string_view>

namespace IdSSHKeyText {
// The bytes of a base64 text (padding optional); empty when it is not base64.
std::string FromBase64(std::string_view AText);
// ABytes in base64, with the "=" padding unless APad is false.
std::string ToBase64(std::string_view ABytes, bool APad = true);
// "SHA256:" and the unpadded base64 of the SHA-256 of the key blob AKey.
std::string Fingerprint(std::string_view AKey);
}  // namespace IdSSHKeyText
