#include "session/PlainSessionQuestion.h"

#include "core/ByteText.h"
#include "session/CertificateTrust.h"
#include "settings/ConfigFolder.h"
#include "dialogs/Dialogs.h"

#include "IdRFCReply.h"

#include <QSettings>
#include <QUrl>

namespace {

// Percent-encoded: QSettings would read a "/" in a key as a subgroup, and
// the colons of an IPv6 address are best kept out of an INI key.
QString ServerKey(const QByteArray& server) {
  return QStringLiteral("Unencrypted/") + QString::fromLatin1(QUrl::toPercentEncoding(server));
}

QSettings ProgramSettings() {
  return QSettings(SettingsFileName(), QSettings::IniFormat);
}

// "502 AUTH not understood." as the server said it, its lines joined.
QString ReplyText(const TIdRFCReply& reply) {
  QString text = DecodeBytes(reply.TextCode());
  for (const std::string& line : reply.Text)
    text += QLatin1Char(' ') + DecodeBytes(line);
  return text.trimmed();
}

}  // namespace

bool PlainSessionAllowed(const QByteArray& server) {
  return ProgramSettings().value(ServerKey(server), false).toBool();
}

void AllowPlainSession(const QByteArray& server) {
  ProgramSettings().setValue(ServerKey(server), true);
}

TPlainSessionQuestion::TPlainSessionQuestion(TDialogs& dialogs, QWidget* parent)
    : Dialogs(dialogs), Parent(parent) {}

bool TPlainSessionQuestion::Ask(const std::string& host, int32_t port, const TIdRFCReply& reply) {
  const QByteArray server = TrustedServerName(host, port);
  if (PlainSessionAllowed(server))
    return true;
  const QString text = QStringLiteral("The server ") + DecodeBytes(host) +
                       QStringLiteral(" does not offer encryption (it answered: ") + ReplyText(reply) +
                       QStringLiteral("). If you go on, your password and files travel unencrypted.");
  const TPlainSessionAnswer answer =
      Dialogs.PlainSessionQuestion(Parent, QStringLiteral("Not encrypted"), text);
  if (answer.GoOn && answer.DontAskAgain)
    AllowPlainSession(server);
  return answer.GoOn;
}
