#include "IdKnownHostLine.h"

#include "IdBase64.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr std::string_view KHashMagic = "|1|";
constexpr std::size_t KSaltLength = 20;  // SHA-1's digest length, as OpenSSH requires

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string_view SkipBlanks(std::string_view AText) {
  while (!AText.empty() && IsBlank(AText.front())) AText.remove_prefix(1);
  return AText;
}

// The first word of AText, taken off it.
std::string_view TakeWord(std::string_view& AText) {
  AText = SkipBlanks(AText);
  std::size_t end = 0;
  while (end < AText.size() && !IsBlank(AText[end])) ++end;
  const std::string_view word = AText.substr(0, end);
  AText.remove_prefix(end);
  return word;
}

// A marker word: its marker, or nothing for one that is not known.
std::optional<TIdKnownHostMarker> MarkerOf(std::string_view AWord) {
  if (AWord == "@revoked") return khmRevoked;
  if (AWord == "@cert-authority") return khmCertAuthority;
  return std::nullopt;
}

// Whether the blob begins with the SSH string AKeyType (uint32 length, bytes).
bool BlobOfType(std::string_view ABlob, std::string_view AKeyType) {
  if (ABlob.size() < 4) return false;
  const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(ABlob[i])); };
  const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  return length == AKeyType.size() && ABlob.substr(4, length) == AKeyType;
}

// Wildcard matching with "*" (any run) and "?" (any one byte), letters
// without case. One step back to the last "*" at a mismatch is enough, so a
// hostile pattern costs at most the product of the two lengths.
bool MatchesPattern(std::string_view AName, std::string_view APattern) {
  std::size_t n = 0, p = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (n < AName.size()) {
    if (p < APattern.size() && APattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < APattern.size() && (APattern[p] == '?' || Lower(APattern[p]) == Lower(AName[n]))) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < APattern.size() && APattern[p] == '*') ++p;
  return p == APattern.size();
}

// OpenSSH's rule for a pattern list: a negated match vetoes the line.
bool ListNames(std::string_view AList, std::string_view AName) {
  bool positive = false;
  for (;;) {
    const std::size_t comma = AList.find(',');
    std::string_view pattern = AList.substr(0, comma);
    const bool negated = !pattern.empty() && pattern[0] == '!';
    if (negated) pattern.remove_prefix(1);
    if (MatchesPattern(AName, pattern)) {
      if (negated) return false;
      positive = true;
    }
    if (comma == std::string_view::npos) return positive;
    AList.remove_prefix(comma + 1);
  }
}

// Whether AField ("|1|SALT|HMAC") is the hash of AName. As OpenSSH does, the
// name is hashed with the field's salt and the texts compared.
bool HashNames(std::string_view AField, std::string_view AName) {
  if (AField.substr(0, KHashMagic.size()) != KHashMagic) return false;
  const std::string_view rest = AField.substr(KHashMagic.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const std::optional<std::string> salt = IdBase64::Decode(rest.substr(0, bar));
  if (!salt || salt->size() != KSaltLength) return false;
  return HashedHostName(AName, *salt) == AField;
}

}  // namespace

std::optional<TIdKnownHostLine> TIdKnownHostLine::Parse(std::string_view ALine) {
  if (ALine.size() > KMaxLength) return std::nullopt;
  std::string_view rest = SkipBlanks(ALine);
  if (rest.empty() || rest[0] == '#') return std::nullopt;
  TIdKnownHostLine line;
  if (rest[0] == '@') {
    const std::optional<TIdKnownHostMarker> marker = MarkerOf(TakeWord(rest));
    if (!marker) return std::nullopt;
    line.Marker = *marker;
  }
  const std::string_view hosts = TakeWord(rest);
  const std::string_view keyType = TakeWord(rest);
  const std::string_view key = TakeWord(rest);
  if (hosts.empty() || keyType.empty() || key.empty()) return std::nullopt;
  std::optional<std::string> blob = IdBase64::Decode(key);
  if (!blob || !BlobOfType(*blob, keyType)) return std::nullopt;
  line.Hosts = hosts;
  line.KeyType = keyType;
  line.Blob = std::move(*blob);
  line.Key = key;
  return line;
}

bool TIdKnownHostLine::Names(std::string_view ALookupName) const {
  return Hashed() ? HashNames(Hosts, ALookupName) : ListNames(Hosts, ALookupName);
}

std::vector<std::string> TIdKnownHostLine::Patterns() const {
  std::vector<std::string> patterns;
  std::string_view list = Hosts;
  for (;;) {
    const std::size_t comma = list.find(',');
    patterns.emplace_back(list.substr(0, comma));
    if (comma == std::string_view::npos) return patterns;
    list.remove_prefix(comma + 1);
  }
}

std::string LookupName(std::string_view AHost, int32_t APort) {
  if (AHost.size() >= 2 && AHost.front() == '[' && AHost.back() == ']') AHost = AHost.substr(1, AHost.size() - 2);
  std::string name;
  name.reserve(AHost.size());
  for (const char c : AHost) name += Lower(c);
  return APort == 22 ? name : "[" + name + "]:" + std::to_string(APort);
}

std::string HashedHostName(std::string_view ALookupName, std::string_view ASalt) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  ::HMAC(EVP_sha1(), ASalt.data(), static_cast<int>(ASalt.size()),
         reinterpret_cast<const unsigned char*>(ALookupName.data()), ALookupName.size(), digest, &length);
  return std::string(KHashMagic) + IdBase64::Encode(ASalt) + "|" +
         IdBase64::Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}
