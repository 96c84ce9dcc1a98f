// What the engine tells about a server's certificate that did not verify, and
// the question it asks before going on with such a server.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TIdCertificateInfo {
  // The server's host as dialled (a name or an address literal) and port.
  std::string Host;
  int32_t Port = 0;
  // Distinguished names, one line each ("CN=example.org, O=Example").
  std::string Subject;
  std::string Issuer;
  // Validity, in UTC ("2026-12-15 12:00:00 UTC").
  std::string NotBefore;
  std::string NotAfter;
  // SHA-256 over the certificate's DER form: upper-case hex pairs joined by ':'.
  std::string Fingerprint;
  // Why it did not verify, for the person ("certificate has expired",
  // "The certificate is not for this host.").
  std::string Problem;
};

// Asked during the handshake when the certificate does not verify: true
// trusts it for this session; false (or no handler) ends the session before
// anything else is sent.
using TIdVerifyPeerEvent = std::function<bool(const TIdCertificateInfo& ACertificate)>;
