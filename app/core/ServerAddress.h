#pragma once
// The server text of the connect dialog: a host name or address, optionally
// followed by ":port", or the same after a scheme ("ftp://", "ftpes://",
// "ftps://") that also chooses the encryption, or "sftp://" that chooses
// SFTP instead of FTP. An IPv6 address with a port,
// or after a scheme, goes in brackets ("[::1]:2121", "ftps://[::1]:990").

#include "IdException.h"
#include "IdFTPTypes.h"

#include <string>

// The scheme that the server text started with.
enum TServerScheme {
  ssNone,   // no scheme: the dialog's Encryption choice holds
  ssFtp,    // ftp://: plain FTP
  ssFtpes,  // ftpes://: explicit TLS, required
  ssFtps,   // ftps://: implicit TLS, port 990 unless given
  ssSftp,   // sftp://: SFTP, port 22 unless given
};

struct TServerAddress {
  std::string Host;
  int Port = 21;
  TServerScheme Scheme = ssNone;
  // Whether the text gave the port (otherwise Port is the scheme's usual one).
  bool PortGiven = false;
};

// Where and how a session goes: the server text's host and port, and the
// encryption that its scheme asks for or, without one, the dialog's choice.
struct TSessionTarget {
  std::string Host;
  int Port = 21;
  TIdUseTLS UseTLS = utNoTLSSupport;
  // SFTP instead of FTP: UseTLS does not count.
  bool Sftp = false;
};

// A server text that cannot be used: an unknown scheme, a port that is not a
// number from 1 to 65535, no host, or brackets that are not closed or are
// followed by more than ":port".
class EServerTextError : public EIdException {
 public:
  explicit EServerTextError(const std::string& AMessage) : EIdException(AMessage) {}
};

// Without "://", splits "host:port" (port 1 to 65535, host without ":") or
// "[IPv6 address][:port]" into its parts; any other text not starting with
// "[" is taken whole as the host, with the FTP port 21.
// With "://", the text must be "scheme://host[:port]" with one of the four
// schemes (any letter case) and, when given, a port from 1 to 65535; it
// throws EServerTextError otherwise.
TServerAddress ParseServerText(const std::string& text);

// The session target of a server text and the dialog's Encryption choice:
// "ftpes://" and "ftps://" override the choice; "ftp://" never lowers it
// (with "if available" the session still asks for TLS, and with a choice
// that requires TLS it is an error); without a port, implicit TLS goes to
// port 990 and everything else to 21. Throws EServerTextError as
// ParseServerText, and "The server text asks for plain FTP, but Encryption
// requires TLS." for "ftp://" with TLS required. "sftp://" makes an SFTP
// target (port 22 unless given), whatever the Encryption choice.
TSessionTarget SessionTarget(const std::string& serverText, TIdUseTLS chosen);
// The same for a site whose Protocol may choose SFTP (AChosenSftp): a server
// text without a scheme then goes to SFTP (port 22 unless given), "sftp://"
// too, and a scheme of FTP is refused: "The server text asks for FTP, but
// the site's protocol is SFTP."
TSessionTarget SessionTarget(const std::string& serverText, TIdUseTLS chosen, bool chosenSftp);
