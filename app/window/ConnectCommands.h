#pragma once
// The connection commands: Connect asks the connect dialog, closes any
// session and opens a new one, then lists the server's directory; Site
// Manager does the same for the site chosen there, entering its remote
// folder before the listing and starting the file dialogs in its local
// folder, an SFTP site's key opened with the passphrase that the keyring
// keeps for it (and a passphrase asked kept there, when the site wants it);
// Settings asks the Settings dialog and applies what it stores;
// Trusted Certificates shows what the person trusted, to take it back.

#include "core/Site.h"

#include <QObject>
#include <QString>

#include <string>

class QWidget;
class TDialogs;
class TFileDialogs;
class TfmLogin;
class TfmSettings;
class TfmSites;
class TfmTrusted;
struct TSessionTarget;
class TRemoteBrowser;
class TSession;
class TStatusPanel;

class TConnectCommands : public QObject {
  Q_OBJECT

 public:
  // The connect dialog must outlive it.
  TConnectCommands(TDialogs& dialogs, QWidget* window, TfmLogin& login, TSession& session,
                   TRemoteBrowser& browser, TStatusPanel& status, TFileDialogs& fileDialogs);

  // Each runs inside a command and throws the engine's errors (and
  // ConnectToSite the keyring's, when it cannot give a remembered password).
  void Connect();
  void ConnectToSite();
  void ChangeSettings();
  void ShowTrusted();

  TfmSettings* fmSettings;
  TfmSites* fmSites;
  TfmTrusted* fmTrusted;

 private:
  TDialogs& Dialogs;
  TfmLogin& fmLogin;
  TSession& FSession;
  TRemoteBrowser& FBrowser;
  TStatusPanel& FStatus;
  TFileDialogs& FFileDialogs;

  // Opens the session, then (when it is open) enters the remote folder, if
  // any, and lists the top. The password is wiped whatever happens.
  void OpenAndList(const QString& serverText, const TSessionTarget& target, const std::string& login,
                   std::string& password, const TSite& site, const std::string& passphrase = {});
  // The passphrase that the SFTP site keeps in the keyring, if any.
  static std::string KeptPassphrase(const TSite& site);
  // Keeps the passphrase that the session's log-in was asked for, when the site wants it kept.
  void KeepPassphrase(const TSite& site, const std::string& kept);
};
