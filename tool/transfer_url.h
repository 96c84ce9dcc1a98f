// The server of a command line as a URL: SCHEME://[USER@]HOST[:PORT], where
// SCHEME is ftp, ftpes (explicit TLS), ftps (implicit TLS) or sftp. It
// stands where HOST PORT USER stands. A password in the URL is refused: it
// would show in the process list; VONDREL_PASSWORD gives it.
#pragma once

#include "IdFTPTypes.h"

#include <cstdint>
#include <optional>
#include <string>

struct TServerUrl {
  bool Sftp = false;
  // FTP only: the encryption the scheme asks for.
  TIdUseTLS UseTLS = utNoTLSSupport;
  std::string Host;
  int32_t Port = 0;
  // Empty when the URL names none.
  std::string User;
};

// The server that AText names; unset when AText is no URL (it holds no
// "://"). Throws std::invalid_argument with the reason for a URL that is
// not understood.
std::optional<TServerUrl> ParseServerUrl(const std::string& AText);
