/*
 * Decides whether an SSH host key is accepted, from the known hosts files, a pinned fingerprint or
 * the person's answer. Prepare has to come first, because it stores the host and port that Decide
 * looks up and loads the files. Decide then sorts the key into known, revoked, unknown or changed,
 * and asks about the last two; Store writes a key that is to be remembered. While a fingerprint is
 * pinned, a comparison takes the place of the questions.
 */
#include "session/HostKeyTrust.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "settings/ConfigFolder.h"

#include "IdKnownHosts.h"

#include <QDir>
#include <QFile>

namespace {

QString KeyDetails(const TIdSSHHostKey& key) {
  return QStringLiteral("Key type: ") + DecodeBytes(key.Type) + QStringLiteral("\nSHA-256 fingerprint:\n") +
         DecodeBytes(key.Fingerprint);
}

QString UnknownKeyText(const QString& server, const TIdSSHHostKey& key) {
  return QStringLiteral("The host key of ") + server + QStringLiteral(" is not known.\n\n") + KeyDetails(key) +
         QStringLiteral("\n\nTrust it only if this is the server's own fingerprint. "
                        "\"Always trust\" remembers it for this server.");
}

QString ChangedKeyText(const QString& server, const std::vector<std::string>& knownTypes,
                       const TIdSSHHostKey& key) {
  QStringList types;
  for (const std::string& type : knownTypes)
    types << DecodeBytes(type);
  return QStringLiteral("WARNING: the host key of ") + server +
         QStringLiteral(" has CHANGED.\nSomeone may be listening in on the connection, or the server may "
                        "have a new key. Trust it only if the server's administrator confirms the new "
                        "fingerprint.\n\nKnown key types: ") +
         types.join(QStringLiteral(", ")) + QStringLiteral("\n\nThe new key:\n") + KeyDetails(key);
}

}  // namespace

std::string KnownHostsFile() {
  return QFile::encodeName(KnownHostsFileName()).toStdString();
}

THostKeyTrust::THostKeyTrust(TDialogs& dialogs, QWidget* parent) : Dialogs(dialogs), Parent(parent) {}

// Defined here because the header only forward declares TIdKnownHosts, and unique_ptr needs the
// full type to delete it.
THostKeyTrust::~THostKeyTrust() = default;

std::vector<std::string> THostKeyTrust::Prepare(const std::string& host, int32_t port) {
  FHost = host;
  FPort = port;
  FHosts = std::make_unique<TIdKnownHosts>(KnownHostsFile());
  return FHosts->KnownKeyTypes(host, port);
}

// An IPv6 address holds colons itself, so it gets brackets to set the port apart: host ::1 with
// port 22 gives [::1]:22.
QString THostKeyTrust::ServerText() const {
  const QString host = DecodeBytes(FHost);
  return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
         QLatin1Char(':') + QString::number(FPort);
}

bool THostKeyTrust::Decide(const TIdSSHHostKey& key) {
  // Cleared first, so that Revoked speaks of this key and not of an earlier one.
  FRevoked = false;
  // A reconnect reads the files again: a key revoked while the session was
  // open is refused, not trusted as the lost session's.
  if (!FHosts || FPinned)
    Prepare(FHost, FPort);
  // The state is found before the pin is looked at, because a revoked key has to reach its message
  // below even when its fingerprint is the pinned one. Any other state, known or not, is settled
  // by the pin alone.
  const TIdHostKeyState state = FHosts->Check(FHost, FPort, key.Type, key.Blob);
  // Reopening a lost session: only the key accepted for it, unasked.
  if (FPinned && state != hkRevoked)
    return key.Fingerprint == FPinnedFingerprint;
  TCertificateAnswer answer = caCancel;
  switch (state) {
    case hkKnown:
      return true;
    case hkRevoked:
      FRevoked = true;
      Dialogs.MessageBox(Parent, QStringLiteral("Host key revoked"),
                         QStringLiteral("The host key of ") + ServerText() +
                             QStringLiteral(" is revoked: it is never trusted.\n\n") + KeyDetails(key),
                         QMessageBox::Critical, QMessageBox::Ok);
      return false;
    // If the program's own file has a problem, the question says beforehand that "Always trust"
    // will last for this session only.
    case hkUnknown: {
      QString text = UnknownKeyText(ServerText(), key);
      if (!FHosts->OwnFileProblem().empty())
        text += QStringLiteral("\n\nThe program's known hosts file cannot be used: ") +
                DecodeBytes(FHosts->OwnFileProblem()) +
                QStringLiteral(". \"Always trust\" trusts for this session only.");
      answer = Dialogs.CertificateQuestion(Parent, QStringLiteral("Unknown host key"), text, QMessageBox::Question,
                                           caCancel);
      break;
    }
    case hkChanged:
      answer = Dialogs.CertificateQuestion(Parent, QStringLiteral("Host key changed"),
                                           ChangedKeyText(ServerText(), FHosts->KnownKeyTypes(FHost, FPort), key),
                                           QMessageBox::Warning, caCancel);
      break;
  }
  // Known and revoked keys have returned by now; what is left is the person's answer about an
  // unknown or changed key.
  if (answer == caCancel)
    return false;
  if (answer == caAlwaysTrust)
    Store(key);
  // "Trust once" comes here without storing anything. "Always trust" comes here even if Store
  // could not write, since the person has accepted the key for this session anyway.
  return true;
}

void THostKeyTrust::Store(const TIdSSHHostKey& key) {
  // An EIdException from writing the key ends here in a message box, so it does not reach the
  // handshake that is waiting for Decide.
  try {
    QDir().mkpath(ConfigFolder());
    FHosts->Trust(FHost, FPort, key.Type, key.Blob);
  } catch (const EIdException& error) {
    Dialogs.MessageBox(Parent, QStringLiteral("Host key not stored"),
                       QStringLiteral("The host key is trusted for this session only: ") +
                           DecodeBytes(FHosts->OwnFile()) + QStringLiteral(" cannot be written (") +
                           DecodeBytes(error.what()) + QStringLiteral(")."),
                       QMessageBox::Warning, QMessageBox::Ok);
  }
}

void THostKeyTrust::Pin(const std::string& fingerprint) {
  FPinned = true;
  FPinnedFingerprint = fingerprint;
}

void THostKeyTrust::Unpin() {
  FPinned = false;
  FPinnedFingerprint.clear();
}
