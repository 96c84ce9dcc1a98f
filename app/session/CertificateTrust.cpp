/*
 * Decides whether a session goes on with a server whose certificate did not verify. The server's
 * name and port form a key, under which a file of trusted fingerprints is consulted; a match is
 * accepted silently, and otherwise the person is asked, with a text built by the helpers below.
 * While a fingerprint is pinned, neither file nor dialog is used and the pin alone decides, so
 * pinning must come before the handshake it is meant for and unpinning before the person can be
 * asked again.
 */
#include "session/CertificateTrust.h"

#include "core/ByteText.h"
#include "settings/ConfigFolder.h"
#include "dialogs/Dialogs.h"
#include "settings/TrustFile.h"

#include <optional>

namespace {

// "could not be verified: self-signed certificate." with one full stop.
QString ProblemSentence(const TIdCertificateInfo& certificate) {
  QString problem = DecodeBytes(certificate.Problem);
  // Without a problem text the sentence ends here, so no colon is left dangling.
  if (problem.isEmpty())
    return QStringLiteral("could not be verified.");
  if (!problem.endsWith(QLatin1Char('.')))
    problem += QLatin1Char('.');
  return QStringLiteral("could not be verified: ") + problem;
}

QString CertificateDetails(const TIdCertificateInfo& certificate) {
  return QStringLiteral("Subject: ") + DecodeBytes(certificate.Subject) +
         QStringLiteral("\nIssuer: ") + DecodeBytes(certificate.Issuer) +
         QStringLiteral("\nValid from: ") + DecodeBytes(certificate.NotBefore) +
         QStringLiteral("\nValid until: ") + DecodeBytes(certificate.NotAfter) +
         QStringLiteral("\nSHA-256 fingerprint:\n") + DecodeBytes(certificate.Fingerprint);
}

QString NewCertificateText(const QString& server, const TIdCertificateInfo& certificate) {
  return QStringLiteral("The certificate of ") + server + QLatin1Char(' ') +
         ProblemSentence(certificate) + QStringLiteral("\n\n") + CertificateDetails(certificate) +
         QStringLiteral("\n\nTrust it only if this is the server's own fingerprint. "
                        "\"Always trust\" remembers it for this server.");
}

QString ChangedCertificateText(const QString& server, const QByteArray& stored,
                               const TIdCertificateInfo& certificate) {
  return QStringLiteral("WARNING: the certificate of ") + server +
         QStringLiteral(" has CHANGED since you chose to always trust it.\n"
                        "Someone may be listening in on the connection, or the server may "
                        "have a new certificate. Trust it only if the server's administrator "
                        "confirms the new fingerprint.\n\nStored fingerprint:\n") +
         QString::fromLatin1(stored) + QStringLiteral("\n\nThe new certificate ") +
         ProblemSentence(certificate) + QStringLiteral("\n") + CertificateDetails(certificate);
}

// Needs a file on which Load has already run, since it quotes that attempt's error text.
QString UnreadableNote(const TTrustFile& file) {
  return QStringLiteral("\n\nThe file of trusted certificates (") + file.FileName() +
         QStringLiteral(") cannot be read: ") + file.ErrorText() +
         QStringLiteral(". It is left as it is, so \"Always trust\" trusts for this session only.");
}

}  // namespace

// Builds the key for looking up and storing a fingerprint. The port is part of it, so one host on
// two ports has two separate entries.
QByteArray TrustedServerName(const std::string& host, int32_t port) {
  const QByteArray name = QByteArray::fromStdString(host);
  const QByteArray portText = QByteArray::number(port);
  // A colon in the host means an IPv6 address, and the brackets keep its colons apart from the
  // port's: "::1" with port 21 gives "[::1]:21", while "localhost" gives "localhost:21".
  if (name.contains(':'))
    return NormalServerName('[' + name + "]:" + portText);
  return NormalServerName(name + ':' + portText);
}

TCertificateTrust::TCertificateTrust(TDialogs& dialogs, QWidget* parent)
    : Dialogs(dialogs), Parent(parent) {}

bool TCertificateTrust::VerifyPeer(const TIdCertificateInfo& certificate) {
  const QByteArray server = TrustedServerName(certificate.Host, certificate.Port);
  // Pin stores upper case too, so letter case cannot make equal fingerprints differ.
  const QByteArray presented = QByteArray::fromStdString(certificate.Fingerprint).toUpper();
  // Reopening a lost session: only what the person accepted for it, unasked.
  if (FPinned)
    return presented == FPinnedFingerprint;
  // Loaded anew for each unpinned check, so an entry stored during an earlier check can be found
  // without restarting.
  TTrustFile file(TrustFileName());
  const bool readable = file.Load();
  const std::optional<QByteArray> stored = file.Fingerprint(server);
  if (stored && *stored == presented)
    return true;

  const QString serverText = DecodeBytes(server.toStdString());
  // A stored fingerprint that reaches this point differs from the presented one, hence the
  // warning; no stored one means the milder question.
  const TCertificateAnswer answer =
      stored ? Dialogs.CertificateQuestion(Parent, QStringLiteral("Certificate changed"),
                                           ChangedCertificateText(serverText, *stored, certificate),
                                           QMessageBox::Warning, caCancel)
             : Dialogs.CertificateQuestion(
                   Parent, QStringLiteral("Unverified certificate"),
                   NewCertificateText(serverText, certificate) +
                       (readable ? QString() : UnreadableNote(file)),
                   QMessageBox::Question, caCancel);
  if (answer == caCancel)
    return false;
  // Store runs only for "Always trust". When it fails, the person is told and the session still
  // goes on, because the certificate itself was accepted.
  if (answer == caAlwaysTrust && !file.Store(server, presented, DecodeBytes(certificate.Subject)))
    Dialogs.MessageBox(Parent, QStringLiteral("Certificate not stored"),
                       QStringLiteral("The certificate is trusted for this session only: ") +
                           file.FileName() + QStringLiteral(" cannot be written (") +
                           file.ErrorText() + QStringLiteral(")."),
                       QMessageBox::Warning, QMessageBox::Ok);
  return true;
}

// The separate flag makes even an empty fingerprint a pin: it then matches only a certificate that
// reports none.
void TCertificateTrust::Pin(const std::string& fingerprint) {
  FPinned = true;
  FPinnedFingerprint = QByteArray::fromStdString(fingerprint).toUpper();
}

// From here on VerifyPeer consults the file and the person again.
void TCertificateTrust::Unpin() {
  FPinned = false;
  FPinnedFingerprint.clear();
}
