// vondrel-transfer's sites: the Site Manager's sites file and the passwords
// that the keyring holds for them, shared with the window program.
//
//   vondrel-transfer sites list
//   vondrel-transfer sites add NAME SERVERTEXT --user LOGIN [--tls explicit|implicit|auto]
//                              [--passive] [--password-stdin]
//                              [--identity FILE] [--remember-passphrase]   (sftp://)
//   vondrel-transfer sites remove NAME
//   vondrel-transfer --site NAME VERB ARGUMENTS...
//
// They need QtCore (the configuration folder, the JSON file, the keyring's
// event loop) and QtKeychain, so they live in a module of their own
// (vondrel-transfer-sites.so) that the tool loads only for these commands:
// everything else that the tool does runs on the engine alone, and starts
// without loading Qt. The module makes its own QCoreApplication.
#pragma once

#include "IdFTPTypes.h"

#include <cstdint>
#include <optional>
#include <string>

// Where and how a session with a site goes, and who logs in.
struct TSiteSession {
  std::string Host;
  int32_t Port = 21;
  TIdUseTLS UseTLS = utNoTLSSupport;
  TIdDataPortMode Mode = dpmActiveThenPassive;
  std::string User;
  // The certificate that "Always trust" stored for the server; empty when none.
  std::string TrustedFingerprint;
  // Whether the keyring holds the site's password.
  bool RememberPassword = false;
  // An SFTP site (Host, Port, User and the fields below count; the others do not).
  bool Sftp = false;
  // SFTP: the site's key file; empty: the agent and the keys in ~/.ssh.
  std::string KeyFile;
  // SFTP: the key's passphrase is kept in the keyring, once asked.
  bool RememberPassphrase = false;
};

// The encryption of a --tls word: "explicit" requires AUTH TLS, "auto" uses
// it when the server has it, "implicit" speaks TLS from the first byte.
inline std::optional<TIdUseTLS> TlsOfWord(const std::string& AWord) {
  if (AWord == "explicit") return utUseRequireTLS;
  if (AWord == "implicit") return utUseImplicitTLS;
  if (AWord == "auto") return utUseExplicitTLS;
  return std::nullopt;
}

// What the module offers; the tool finds it with dlsym under
// kTransferSitesEntry. Tool and module are built together, so the C++ types
// passed are the same on both sides.
struct TTransferSitesApi {
  // `vondrel-transfer sites ARGUMENTS...` (argv without "sites"); returns
  // the exit status: 0 done, 1 failed (the keyring or the sites file), 2 not
  // understood.
  int (*RunSitesCommand)(int argc, char** argv);
  // The session of the site NAME; an unknown site or an unusable server text
  // is a usage error (exit 2). With AReadPassword and a site whose password
  // the keyring keeps, the password is moved into APassword; that throws
  // EKeyringError when the keyring cannot be asked.
  TSiteSession (*SiteSession)(const std::string& AName, bool AReadPassword, std::string& APassword);
  // The passphrase of the SFTP site's key that the keyring keeps, moved into
  // APassphrase (left empty when none is kept). Throws EKeyringError when
  // the keyring cannot be asked.
  void (*ReadPassphrase)(const std::string& AName, std::string& APassphrase);
  // Keeps APassphrase as the site's key passphrase in the keyring; an empty
  // text when it was kept, else why not.
  std::string (*KeepPassphrase)(const std::string& AName, const std::string& APassphrase);
};

inline constexpr const char* kTransferSitesEntry = "vondrel_transfer_sites_api";
using TTransferSitesEntry = const TTransferSitesApi* (*)();

// In the tool: the module, loaded at the first call (from beside the tool,
// or from the library folder it is installed in). Throws EIdException when
// it cannot be loaded.
const TTransferSitesApi& TransferSites();
