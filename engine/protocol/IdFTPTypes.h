#pragma once
// The engine's settings as enumerations, apart from the FTP class: what the
// settings file and the dialogs choose needs no more of the engine than this.

#include <cstdint>

// Representation type of transfers.
enum TIdFTPTransferType { ftASCII = 0, ftBinary = 1 };

// The form of log-in that a login proxy expects.
enum TIdFtpProxyType : uint8_t {
  fpcmNone = 0,
  fpcmUserSite = 1,
  fpcmSite = 2,
  fpcmOpen = 3,
  fpcmUserPass = 4,
  fpcmTransparent = 5,
  fpcmHttpProxyWithFtp = 6,
};

// Whether and how the session is encrypted (FTP over TLS, RFC 4217).
enum TIdUseTLS : uint8_t {
  // Plain FTP.
  utNoTLSSupport = 0,
  // "AUTH TLS" after the greeting; a refusal goes on in plain FTP.
  utUseExplicitTLS = 1,
  // "AUTH TLS" after the greeting; a refusal ends the session.
  utUseRequireTLS = 2,
  // TLS from the first byte (port 990 by custom).
  utUseImplicitTLS = 3,
};

// How data connections are opened.
enum TIdDataPortMode : uint8_t {
  // The engine listens and the server connects (PORT, EPRT).
  dpmActive = 0,
  // The server listens and the engine connects (PASV, EPSV).
  dpmPassive = 1,
  // Active, until an active data connection fails in a session: then that
  // transfer is repeated once in passive mode, and the session stays passive.
  dpmActiveThenPassive = 2,
};
