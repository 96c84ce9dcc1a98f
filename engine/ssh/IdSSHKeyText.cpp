/*
 * Converts between bytes and base64 with OpenSSL's block functions, which work in whole groups of
 * four characters, so padding is added or stripped here. Fingerprint hashes a key blob and encodes
 * the digest through ToBase64.
 */
#include "IdSSHKeyText.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace IdSSHKeyText {

std::string FromBase64(std::string_view AText) {
  while (!AText.empty() && AText.back() == '=') AText.remove_suffix(1);
  // EVP_DecodeBlock wants whole groups of four.
  std::string padded(AText);
  padded.append((4 - padded.size() % 4) % 4, '=');
  if (padded.size() % 4 != 0 || padded.size() / 4 * 3 > (size_t{1} << 24)) return {};
  std::string bytes(padded.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
  if (n < 0) return {};
  // The decoder counts padding as zero bytes, so they are cut off: "QUI" becomes "QUI=", decodes
  // to 3 bytes and keeps 2, "AB".
  bytes.resize(static_cast<size_t>(n) - (padded.size() - AText.size()));
  return bytes;
}

std::string ToBase64(std::string_view ABytes, bool APad) {
  // The extra byte holds the NUL that EVP_EncodeBlock writes but does not count: a 32-byte digest
  // needs 45, and 44 are kept.
  std::string text((ABytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                reinterpret_cast<const unsigned char*>(ABytes.data()), static_cast<int>(ABytes.size()));
  text.resize(static_cast<size_t>(n));
  if (!APad)
    while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string Fingerprint(std::string_view AKey) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(AKey.data()), AKey.size(), digest);
  return "SHA256:" + ToBase64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest), false);
}

}  // namespace IdSSHKeyText
