/*
 * Hashes the key blob and writes the digest as base64: 32 bytes give 44 characters, of which the
 * one '=' is dropped.
 */
#include "IdHostKeyFingerprint.h"

#include "IdBase64.h"

#include <openssl/sha.h>

std::string HostKeyFingerprint(std::string_view ABlob) {
  unsigned char digest[SHA256_DIGEST_LENGTH] = {};
  ::SHA256(reinterpret_cast<const unsigned char*>(ABlob.data()), ABlob.size(), digest);
  std::string text = IdBase64::Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}
