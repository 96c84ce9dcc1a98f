#pragma once
// The connection commands: Connect asks the connect dialog, closes any
// session and opens a new one, then lists the server's directory; Settings
// asks the Settings dialog and applies what it stores.

#include <QObject>

class QWidget;
class TDialogs;
class TfmLogin;
class TfmSettings;
class TRemoteBrowser;
class TSession;
class TStatusPanel;

class TConnectCommands : public QObject {
  Q_OBJECT

 public:
  // The connect dialog must outlive it.
  TConnectCommands(TDialogs& dialogs, QWidget* window, TfmLogin& login, TSession& session,
                   TRemoteBrowser& browser, TStatusPanel& status);

  // Each runs inside a command and throws the engine's errors.
  void Connect();
  void ChangeSettings();

  TfmSettings* fmSettings;

 private:
  TDialogs& Dialogs;
  TfmLogin& fmLogin;
  TSession& FSession;
  TRemoteBrowser& FBrowser;
  TStatusPanel& FStatus;
};
