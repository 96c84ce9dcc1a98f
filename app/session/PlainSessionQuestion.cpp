/*
 * Asks whether a session may go on without encryption after the server refused TLS. Ask first
 * looks for a stored permission under the server's host:port name, and otherwise shows the
 * server's own reply in a question and returns the choice.
 */
#include "session/PlainSessionQuestion.h"

#include "core/ByteText.h"
#include "session/CertificateTrust.h"
#include "settings/SettingsStore.h"
#include "dialogs/Dialogs.h"

#include "IdRFCReply.h"

namespace {

// "502 AUTH not understood." as the server said it, its lines joined.
QString ReplyText(const TIdRFCReply& reply) {
  QString text = DecodeBytes(reply.TextCode());
  for (const std::string& line : reply.Text)
    text += QLatin1Char(' ') + DecodeBytes(line);
  return text.trimmed();
}

}  // namespace

TPlainSessionQuestion::TPlainSessionQuestion(TDialogs& dialogs, QWidget* parent)
    : Dialogs(dialogs), Parent(parent) {}

bool TPlainSessionQuestion::Ask(const std::string& host, int32_t port, const TIdRFCReply& reply) {
  const QByteArray server = TrustedServerName(host, port);
  if (TSettingsStore::PlainSessionAllowed(server))
    return true;
  const QString text = QStringLiteral("The server ") + DecodeBytes(host) +
                       QStringLiteral(" does not offer encryption (it answered: ") + ReplyText(reply) +
                       QStringLiteral("). If you go on, your password and files travel unencrypted.");
  const TPlainSessionAnswer answer =
      Dialogs.PlainSessionQuestion(Parent, QStringLiteral("Not encrypted"), text);
  // Cancel with "Don't ask again" ticked stores nothing: a stored entry means permission, so a
  // remembered refusal would let the next session through unasked.
  if (answer.GoOn && answer.DontAskAgain)
    TSettingsStore::AllowPlainSession(server);
  return answer.GoOn;
}
