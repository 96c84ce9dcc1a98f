#pragma once
// The window's answer to a server that refuses encryption when the person
// chose "Use explicit TLS if available": before the log-in sends anything,
// the person is told that the password and files would travel unencrypted
// and chooses "Connect unencrypted" or "Cancel" (the default). "Don't ask
// again for this server" is remembered per host:port in the settings file
// (group "Unencrypted"), never in Login.ini.

#include <QByteArray>

#include <cstdint>
#include <string>

class QWidget;
class TDialogs;
class TIdRFCReply;

class TPlainSessionQuestion {
 public:
  // Asks through the dialogs, over the parent window.
  TPlainSessionQuestion(TDialogs& dialogs, QWidget* parent);

  // The engine's OnTLSRefused for a session with the host and port: true
  // goes on unencrypted (asked now, or allowed before), false ends it.
  bool Ask(const std::string& host, int32_t port, const TIdRFCReply& reply);

 private:
  TDialogs& Dialogs;
  QWidget* Parent;
};
