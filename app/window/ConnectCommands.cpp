#include "window/ConnectCommands.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "dialogs/Login.h"
#include "session/Reconnect.h"
#include "core/ServerAddress.h"
#include "dialogs/SettingsDialog.h"
#include "session/Session.h"
#include "settings/SettingsStore.h"
#include "window/RemoteBrowser.h"
#include "window/StatusPanel.h"

#include "IdFTP.h"

#include <QLineEdit>
#include <QScopeGuard>
#include <QWidget>

TConnectCommands::TConnectCommands(TDialogs& dialogs, QWidget* window, TfmLogin& login,
                                   TSession& session, TRemoteBrowser& browser, TStatusPanel& status)
    : QObject(window),
      fmSettings(new TfmSettings(window)),
      Dialogs(dialogs),
      fmLogin(login),
      FSession(session),
      FBrowser(browser),
      FStatus(status) {}

void TConnectCommands::Connect() {
  if (Dialogs.ShowModal(fmLogin) != QDialog::Accepted)
    return;
  FSession.Forget();
  // A server text that cannot be used changes nothing.
  const TSessionTarget target =
      SessionTarget(EncodeText(fmLogin.edServer->text()), fmLogin.Encryption());
  // From here the typed password lives on in the engine only, whatever happens next.
  const auto clearField = qScopeGuard([this] { fmLogin.edPassword->clear(); });
  FStatus.ShowStatus(QStringLiteral("Connecting to : ") + fmLogin.edServer->text());
  FSession.Open(target, EncodeText(fmLogin.edLogin->text()), EncodeText(fmLogin.edPassword->text()));
  FBrowser.ClearTree();
  if (FSession.Engine().IsConnected()) {
    FSession.Arm(fmLogin.edServer->text());
    FBrowser.ListTop();
    FStatus.ShowStatus(ConnectedText(FSession.Engine()));
    FSession.StartKeepAlive();
  }
}

void TConnectCommands::ChangeSettings() {
  fmSettings->SetSettings(FSession.Settings());
  if (Dialogs.ShowModal(*fmSettings) != QDialog::Accepted)
    return;
  const TAppSettings settings = fmSettings->Settings();
  TSettingsStore::SetNetwork(settings);
  FSession.ApplySettings(settings);
}
