// TIdFTP: FTP over TLS (RFC 4217): "AUTH TLS" or TLS from the first byte on
// the control connection, "PBSZ 0" and "PROT P" after the log-in, and every
// data connection encrypted, resuming the control connection's session.
#include "IdFTP.h"

#include "IdException.h"
#include "IdTLSContext.h"

#include <openssl/ssl.h>

namespace {

// RFC 4217 4: "234 Security data exchange complete" accepts AUTH TLS.
constexpr int16_t KAuthAccepted = 234;

}  // namespace

bool TIdFTP::Encrypted() const { return FIOHandler && FIOHandler->Encrypted(); }

std::string TIdFTP::PeerFingerprint() const {
  return FIOHandler && FIOHandler->Encrypted() ? FIOHandler->PeerFingerprint() : std::string();
}

std::string TIdFTP::TLSDescription() const { return FIOHandler ? FIOHandler->TLSDescription() : std::string(); }

int TIdFTP::TLSHandshakeLimit() const { return ReadTimeout > 0 ? ReadTimeout : DefaultConnectTimeout; }

void TIdFTP::NegotiateTLS() {
  if (SendCommand("AUTH TLS", -1) != KAuthAccepted) {
    if (UseTLS == utUseRequireTLS) throw EIdTLSNotSupported(IdText::TLSNotSupported);
    // Nothing goes out in the clear, the user name included, unless the caller agrees.
    if (OnTLSRefused && !OnTLSRefused(LastReply)) throw EIdTLSNotSupported(IdText::TLSNotSupported);
    return;
  }
  // Nothing may come between the 234 and the server's TLS bytes: plain text
  // there would be taken as said under encryption.
  if (!PendingInput().empty()) throw EIdTLSHandshakeFailed(IdText::TLSPlainTextAfterAuth);
  EncryptControl();
}

void TIdFTP::EncryptControl() {
  if (!FTLSContext || FTLSContext->CAFile() != CAFile) FTLSContext = std::make_unique<TIdTLSContext>(CAFile);
  // Held locally: the certificate question may let the window close the session.
  const auto io = FIOHandler;
  if (!io) throw EIdNotConnected(IdText::NotConnected);
  TIdTLSPeer peer;
  peer.Host = FTLSHost;
  peer.Port = FTLSPort;
  peer.TrustedFingerprint = TrustedFingerprint;
  peer.OnVerifyPeer = OnVerifyPeer;
  TWaitScope scope(*this);
  io->StartTLS(*FTLSContext, peer, TLSHandshakeLimit());
}

void TIdFTP::ProtectData() {
  // RFC 4217 8 and 9: PBSZ 0 comes first; PROT P encrypts every data connection.
  if (SendCommand("PBSZ 0", -1) != 200 || SendCommand("PROT P", -1) != 200)
    throw EIdTLSDataProtectionRefused(IdText::TLSDataProtectionRefused);
  FDataProtected = true;
}

void TIdFTP::EncryptData(TIdTCPConnection& AData, bool AReceiving) {
  if (!FDataProtected) return;
  const auto io = AData.IOHandler();
  if (!io || !FIOHandler || !FTLSContext) throw EIdNotConnected(IdText::NotConnected);
  TIdTLSPeer peer;
  peer.Host = FTLSHost;
  peer.Port = FTLSPort;
  // Servers may refuse a data connection that does not resume it (vsftpd's
  // require_ssl_reuse): the proof that it comes from the same client.
  peer.Resume = FIOHandler->TLSSession();
  // Trusted once for the session, and only that certificate.
  peer.TrustedFingerprint = FIOHandler->PeerFingerprint();
  peer.RequireCloseNotify = AReceiving;
  try {
    TWaitScope scope(AData);
    io->StartTLS(*FTLSContext, peer, TLSHandshakeLimit());
  } catch (...) {
    SSL_SESSION_free(peer.Resume);
    throw;
  }
  SSL_SESSION_free(peer.Resume);
}

void TIdFTP::EndDataSent(TIdTCPConnection& AData) {
  const auto io = AData.IOHandler();
  if (!io || !io->Encrypted()) return;
  // Only the closing alert tells the server that the upload is complete; a
  // bare end of the stream could be anyone's.
  TWaitScope scope(AData);
  io->ShutdownTLS(ReadTimeout > 0 ? ReadTimeout : -2);
}
