// One line of a known hosts file in OpenSSH's format (sshd(8), "SSH_KNOWN_HOSTS
// FILE FORMAT"):
//   [@revoked|@cert-authority] HOSTS KEYTYPE BASE64KEY [COMMENT]
// HOSTS is a comma-separated list of patterns ("*" and "?" as wildcards, "!"
// before a pattern negates it, "[host]:port" for a port other than 22), or
// one hashed name "|1|SALT|HMAC" (both base64: HMAC-SHA1 of the name, keyed
// by the 20-byte salt), as ssh-keygen -H and HashKnownHosts write it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The marker before a line's hosts.
enum TIdKnownHostMarker : uint8_t {
  khmNone = 0,
  // The key is revoked for these hosts: never trusted, whatever else says so.
  khmRevoked = 1,
  // The key is a certificate authority for these hosts. Host certificates
  // are not supported here, so such lines are read but never consulted.
  khmCertAuthority = 2,
};

struct TIdKnownHostLine {
  // Longer lines are not read at all: no key that OpenSSH makes comes near.
  static constexpr std::size_t KMaxLength = 64 * 1024;

  TIdKnownHostMarker Marker = khmNone;
  // The host field as written: patterns or a hashed name.
  std::string Hosts;
  // The key type as written ("ssh-ed25519"), which the key blob repeats.
  std::string KeyType;
  // The key blob (SSH's wire form) and its base64 as written.
  std::string Blob;
  std::string Key;

  // The entry that ALine (without its line end) holds; nothing for a blank
  // line, a comment, an unknown marker, a line longer than KMaxLength, or
  // one that is not an entry (a field missing, a key that is not canonical
  // base64 or whose blob does not start with its own key type).
  static std::optional<TIdKnownHostLine> Parse(std::string_view ALine);

  // Whether the host field names ALookupName (see LookupName): a hashed
  // field is that name's hash; a list names it when a pattern matches and
  // no negated pattern does. Letters are compared without case.
  bool Names(std::string_view ALookupName) const;

  // Whether the host field is one hashed name.
  bool Hashed() const { return !Hosts.empty() && Hosts[0] == '|'; }
  // The comma-separated parts of the host field, as written.
  std::vector<std::string> Patterns() const;
};

// The name under which OpenSSH looks a host up: the host in lower case, as
// "[host]:port" when the port is not 22. Brackets around AHost (an IPv6
// address as dialled) are dropped first.
std::string LookupName(std::string_view AHost, int32_t APort);

// The hashed form of ALookupName with the 20-byte ASalt: "|1|SALT|HMAC".
std::string HashedHostName(std::string_view ALookupName, std::string_view ASalt);
