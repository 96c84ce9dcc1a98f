// The SSH host keys that this program knows, kept as OpenSSH keeps them: the
// user's ~/.ssh/known_hosts and the system's /etc/ssh/ssh_known_hosts, read
// as ssh reads them (patterns, "[host]:port", hashed names, @revoked), and
// the program's own file beside its other settings, in the same format, where
// "Always trust" adds a key and from which a trusted key can be removed.
// OpenSSH's files are only read, never written.
//
// The program's own file decides what is trusted, so it is believed only as
// the trust file of certificates is: the user's own, writable by no one
// else, no link, within the size bound. A file that is not is refused: its
// keys count for nothing, OwnFileProblem() says why, and Trust, Remove and
// OwnEntries raise that reason rather than touch it.
//
// Host certificates (@cert-authority lines) are not supported: those lines
// are read past, never consulted. Each file is read once, when the object is
// made; Trust and Remove read the own file again before they write it, so
// that what another instance of the program added meanwhile is kept.
// An object is not shared between threads.
#pragma once

#include "IdKnownHostLine.h"
#include "IdKnownHostsError.h"

#include <cstdint>
#include <string>
#include <vector>

// What the known hosts say about a host's key.
enum TIdHostKeyState : uint8_t {
  // A key of the host, and not revoked.
  hkKnown = 0,
  // No key is known for the host at this port.
  hkUnknown = 1,
  // The host has known keys and this is none of them: the server changed
  // its key, or someone is in between. As with ssh (OpenSSH 9), a known key
  // of another type counts: a server that knew an Ed25519 key and now shows
  // only an ECDSA one is "changed", not new. KnownKeyTypes tells which.
  hkChanged = 2,
  // The key is revoked for the host (@revoked): it is never to be trusted.
  hkRevoked = 3,
};

// A key in the program's own file, for the list of trusted keys.
struct TIdKnownHostEntry {
  // The host as the line names it (a name, an address, a pattern, or a
  // hashed name as written) and its port: 22 unless written as
  // "[host]:port", 0 for a hashed name, whose port cannot be told.
  std::string Host;
  int32_t Port = 22;
  std::string KeyType;
  // As HostKeyFingerprint gives it ("SHA256:...").
  std::string Fingerprint;
  // The host as the line writes it, and the key's base64: what Remove looks for.
  std::string Pattern;
  std::string Key;

  bool operator==(const TIdKnownHostEntry&) const = default;
};

class TIdKnownHosts {
public:
  // Reads AOwnFile (the program's own file) and OpenSSH's user and system
  // files. A missing file holds nothing; OpenSSH's files are skipped when
  // they cannot be read or are larger than the bound.
  explicit TIdKnownHosts(std::string AOwnFile);
  // Reads AOwnFile and, as OpenSSH's files, ASharedFiles instead of the usual two.
  TIdKnownHosts(std::string AOwnFile, const std::vector<std::string>& ASharedFiles);

  // What the files say of the key AKeyType ("ssh-ed25519",
  // "ecdsa-sha2-nistp256", "ssh-rsa": the key's type, not the signature
  // algorithm) with blob ABlob for the host dialled as AHost at APort.
  // A revoked key is hkRevoked whatever else names it; a key named anywhere
  // is hkKnown; else any other key known for the host makes it hkChanged.
  // A port other than 22 that nothing names for the host is looked up as
  // ssh does: the key is known when the host without a port has it.
  TIdHostKeyState Check(const std::string& AHost, int32_t APort, const std::string& AKeyType,
                        const std::string& ABlob) const;
  // The key types that the files know for the host, in the files' order,
  // each once (revoked keys and certificate authorities not counted). As
  // ssh does, a session offers these host key algorithms first, so that the
  // server shows a key that is known rather than one of another type.
  std::vector<std::string> KnownKeyTypes(const std::string& AHost, int32_t APort) const;

  // Adds the key to the program's own file ("Always trust"): the line
  // "HOST KEYTYPE BASE64" with HOST as "[host]:port" when the port is not
  // 22, in plain text so that people can read what they trusted. A line of
  // the file for exactly this host and key type with another key goes: it
  // is the key that was trusted before.
  // Throws EIdKnownHostsRefused when the own file is refused, and
  // EIdKnownHostsError when the host or key cannot be written as a line or
  // the file cannot be written.
  void Trust(const std::string& AHost, int32_t APort, const std::string& AKeyType, const std::string& ABlob);
  // The keys of the program's own file, one entry per host that a line names
  // (negated patterns aside), in the file's order.
  // Throws EIdKnownHostsRefused when the own file is refused.
  std::vector<TIdKnownHostEntry> OwnEntries() const;
  // Takes the entry's host off the line (or the line out, when it named no
  // other host) that holds it; true when one did. Every other line stays as
  // it is.
  // Throws EIdKnownHostsRefused when the own file is refused, and
  // EIdKnownHostsError when it cannot be written.
  bool Remove(const TIdKnownHostEntry& AEntry);

  // Why the own file is refused (EIdKnownHostsRefused's message), or empty.
  const std::string& OwnFileProblem() const { return FOwnProblem; }
  const std::string& OwnFile() const { return FOwnFile; }

private:
  std::string FOwnFile;
  std::string FOwnProblem;
  // The own file's text, kept whole to be written again, and its entries.
  std::string FOwnText;
  std::vector<TIdKnownHostLine> FOwnLines;
  std::vector<TIdKnownHostLine> FSharedLines;

  void LoadOwn();
  // Reads the own file again; throws EIdKnownHostsRefused.
  void ReloadOwn();
  void TakeOwnText(std::string AText);
  void WriteOwn(std::string AText);
  void RaiseIfRefused() const;
  // Check for the one name of AHost and APort.
  TIdHostKeyState CheckUnder(const std::string& AHost, int32_t APort, const std::string& AKeyType,
                             const std::string& ABlob) const;
  // Every entry that names the host, the shared files' and the own file's.
  std::vector<const TIdKnownHostLine*> LinesNaming(const std::string& AHost, int32_t APort) const;
};
