// A host key's fingerprint as OpenSSH shows it (ssh, ssh-keygen -l): the
// text that people compare with what the server's administrator gives them.
#pragma once

#include <string>
#include <string_view>

// "SHA256:" and the base64 of the SHA-256 of the key blob (the key in SSH's
// wire form), without the '=' padding.
std::string HostKeyFingerprint(std::string_view ABlob);
