// vondrel-transfer's sites: the Site Manager's sites file and the passwords
// that the keyring holds for them, shared with the window program.
//
//   vondrel-transfer sites list
//   vondrel-transfer sites add NAME SERVERTEXT --user LOGIN [--tls explicit|implicit|auto]
//                              [--passive] [--password-stdin]
//   vondrel-transfer sites remove NAME
//   vondrel-transfer --site NAME VERB ARGUMENTS...
//
// They need QtCore (the configuration folder, the JSON file, the keyring's
// event loop) and QtKeychain; everything else that the tool does runs on the
// engine alone.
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
};

// The encryption of a --tls word: "explicit" requires AUTH TLS, "auto" uses
// it when the server has it, "implicit" speaks TLS from the first byte.
std::optional<TIdUseTLS> TlsOfWord(const std::string& AWord);

// `vondrel-transfer sites ARGUMENTS...`; returns the exit status: 0 done,
// 1 failed (the keyring or the sites file), 2 not understood.
int RunSitesCommand(int argc, char** argv);

// The session of the site NAME; an unknown site or an unusable server text
// is a usage error (exit 2).
TSiteSession SiteSession(const std::string& AName);

// The site's password from the keyring, moved into APassword. Throws
// EKeyringError when the keyring cannot be asked; nothing stored leaves
// APassword empty.
void ReadSitePassword(const std::string& AName, std::string& APassword);
