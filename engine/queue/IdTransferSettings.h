// What a transfer connection needs to open a session like the browsing one:
// server, log-in, the password held in memory, encryption and data mode.
// Taken from the browsing session on its own thread (Of), then applied on a
// worker's thread to each new connection, so no engine object is shared
// between threads. Every copy wipes its passwords (the server's and the
// proxy's) before it lets go of them, so no freed memory keeps one.
#pragma once

#include "IdFTP.h"

class TIdSFTP;

#include <cstdint>
#include <string>

struct TIdTransferSettings {
  std::string Host;
  int32_t Port = 21;
  std::string Username;
  std::string Password;
  TIdFtpProxySettings Proxy;
  TIdUseTLS UseTLS = utNoTLSSupport;
  std::string CAFile;
  // When set, the only certificate a transfer connection accepts.
  std::string TrustedFingerprint;
  TIdDataPortMode DataPortMode = dpmActive;
  bool Passive = false;
  int32_t ReadTimeout = 0;
  // SFTP instead of FTP: the fields below, Host, Port, Username, Password
  // and ReadTimeout count; the FTP ones do not.
  bool Sftp = false;
  // SFTP: the site's key file, whether the agent and ~/.ssh are tried as
  // the session tried them, the passphrase that unlocked the key (wiped as
  // the passwords are), and the one host key a connection accepts: the
  // session's (its SHA-256 fingerprint), so a worker never asks and never
  // trusts another key.
  std::string IdentityFile;
  bool UseAgent = true;
  bool UseDefaultKeys = true;
  std::string Passphrase;
  std::string TrustedHostKey;
  // SFTP: the program's own known-hosts file. Set, a connection also reads
  // it and OpenSSH's files, and refuses the trusted key when they have
  // revoked it since the session accepted it. Empty: only the fingerprint counts.
  std::string KnownHostsFile;

  TIdTransferSettings() = default;
  TIdTransferSettings(const TIdTransferSettings&) = default;
  TIdTransferSettings(TIdTransferSettings&&) noexcept = default;
  // The passwords replaced are wiped first.
  TIdTransferSettings& operator=(const TIdTransferSettings& A);
  TIdTransferSettings& operator=(TIdTransferSettings&& A) noexcept;
  ~TIdTransferSettings();
  // Overwrites the passwords and empties them.
  void WipePasswords();

  // The settings of the open session ASession. An encrypted session gives
  // connections that require TLS and accept only the certificate that the
  // session accepted (pinned by its fingerprint), so a transfer connection is
  // never less protected than the session it works for and asks nothing. A
  // session that went passive, or may go passive when active fails, gives
  // passive connections.
  static TIdTransferSettings Of(const TIdFTP& ASession);
  // The settings of the open SFTP session ASession.
  static TIdTransferSettings Of(const TIdSFTP& ASession);
  // Gives AFTP (not connected) these settings.
  void ApplyTo(TIdFTP& AFTP) const;
  // Gives ASFTP (not connected) these settings.
  void ApplyTo(TIdSFTP& ASFTP) const;
};
