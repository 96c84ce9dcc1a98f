#pragma once
// The window's answer to the engine's question about a server certificate
// that did not verify. A server whose certificate is in the trust file
// (TrustFileName) with the same fingerprint is trusted without asking. Any
// other is shown to the person, with its subject, issuer, validity and
// fingerprint: "Trust once" trusts it for this session, "Always trust" also
// stores it in the trust file, "Cancel" ends the session. A stored server
// whose certificate has changed gets a warning, with Cancel as the default.
// The answer is given inside the running connect command, and nothing is
// thrown through the engine's handshake: a trust file that cannot be read or
// written is told in the question or a message box instead.

#include "IdCertificate.h"

#include <QByteArray>

class QWidget;
class TDialogs;

class TCertificateTrust {
 public:
  // Asks through the dialogs, over the parent window.
  TCertificateTrust(TDialogs& dialogs, QWidget* parent);

  // The engine's OnVerifyPeer: true trusts the certificate for this session.
  bool VerifyPeer(const TIdCertificateInfo& certificate);
  // Until Unpin, trusts only the certificate with this SHA-256 fingerprint
  // (the one accepted for a lost session) and asks nothing.
  void Pin(const std::string& fingerprint);
  void Unpin();

 private:
  TDialogs& Dialogs;
  QWidget* Parent;
  bool FPinned = false;
  QByteArray FPinnedFingerprint;
};

// The trust file's name for a server: "host:port", an IPv6 address in brackets.
QByteArray TrustedServerName(const std::string& host, int32_t port);
