#include "session/Reconnect.h"

#include "core/ByteText.h"
#include "IdFTP.h"
#include "IdSFTP.h"
#include "IdSecretText.h"

#include <QLatin1Char>

namespace {

// Overwrites the bytes before the string lets go of them; the volatile
// writes are not dropped as dead stores.
void WipeText(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i)
    bytes[i] = '\0';
  text.clear();
  text.shrink_to_fit();
}

}  // namespace

void TReconnect::Arm(const QString& AServerText, const TIdFTP& AFTP) {
  FArmed = true;
  FServerText = AServerText;
  FFingerprint = AFTP.PeerFingerprint();
}

void TReconnect::Arm(const QString& AServerText, const TIdSFTP& ASFTP) {
  FArmed = true;
  FServerText = AServerText;
  FFingerprint.clear();
  FHostKey = ASFTP.SSH.HostKey().Fingerprint;
}

void TReconnect::Forget(TIdFTP& AFTP) {
  FArmed = false;
  FPlainAccepted = false;
  FFingerprint.clear();
  FHostKey.clear();
  WipeText(AFTP.Password);
}

void TReconnect::Forget(TIdSFTP& ASFTP) {
  FArmed = false;
  FHostKey.clear();
  WipeText(ASFTP.SSH.Password);
  TIdSecretText::Wipe(ASFTP.SSH.KnownPassphrase);
}

bool TReconnect::Needed(TIdSFTP& ASFTP) const {
  if (!FArmed)
    return false;
  // A look at the idle connection, without waiting, lets SSH notice that the
  // server closed it, so that the command reconnects instead of failing on it.
  if (ASFTP.IsConnected())
    ASFTP.SSH.HasInput();
  return !ASFTP.IsConnected();
}

void TReconnect::Reopen(TIdSFTP& ASFTP, const std::function<void(const QString&)>& AStatus) const {
  AStatus(QStringLiteral("Connecting to : ") + FServerText);
  // The key that the person unlocked for the lost session opens this one unasked.
  if (!ASFTP.SSH.Passphrase().empty())
    ASFTP.SSH.KnownPassphrase = ASFTP.SSH.Passphrase();
  ASFTP.CloseSession();
  ASFTP.Connect();
  ASFTP.EnterDir(FDirectory);
  AStatus(ConnectedText(ASFTP));
}

bool TReconnect::Needed(TIdFTP& AFTP) const {
  // A server that closed the idle session (its idle timeout) is noticed
  // here, so that the command reconnects instead of failing on it.
  return FArmed && (AFTP.SessionLost() || !AFTP.IsConnected() || AFTP.ClosedWhileIdle());
}

void TReconnect::Reopen(TIdFTP& AFTP, const std::function<void(const QString&)>& AStatus) const {
  AStatus(QStringLiteral("Connecting to : ") + FServerText);
  AFTP.CloseSession();
  // A refused AUTH TLS now ends the reconnect: an attacker who cut an
  // encrypted session must not collect the password in the clear.
  const TIdUseTLS chosen = AFTP.UseTLS;
  if (Encrypted() && chosen != utUseImplicitTLS)
    AFTP.UseTLS = utUseRequireTLS;
  try {
    AFTP.OpenSession(true, -1);
  } catch (...) {
    AFTP.UseTLS = chosen;
    throw;
  }
  AFTP.UseTLS = chosen;
  AFTP.EnterDir(FDirectory);
  AStatus(ConnectedText(AFTP));
}

QString ConnectedText(const TIdFTP& AFTP) {
  return QStringLiteral("Connected to : ") + DecodeBytes(AFTP.Host) + QLatin1Char(' ') +
         DecodeBytes(AFTP.SystemType());
}

QString ConnectedText(const TIdSFTP& ASFTP) {
  return QStringLiteral("Connected to : ") + DecodeBytes(ASFTP.SSH.Host) + QStringLiteral(" SFTP");
}
