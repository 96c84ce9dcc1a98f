/*
 * Carries out the connection commands by showing a dialog and applying its answer to the session.
 * Both ways of connecting build a target, gather the secrets and meet in OpenAndList, which opens
 * the session and lists the directory. Scope guards clear the password fields and wipe the strings
 * handed on, since the calls between can throw. A dialog that is cancelled leaves the session as
 * it is.
 */
#include "window/ConnectCommands.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "dialogs/Login.h"
#include "session/Reconnect.h"
#include "core/ServerAddress.h"
#include "dialogs/SettingsDialog.h"
#include "dialogs/SiteForm.h"
#include "dialogs/SiteManager.h"
#include "dialogs/TrustedCertificates.h"
#include "session/Session.h"
#include "settings/PasswordKeyring.h"
#include "settings/SettingsStore.h"
#include "window/files/FileDialogs.h"
#include "window/browser/RemoteBrowser.h"
#include "window/StatusPanel.h"

#include "IdFTP.h"
#include "IdSFTP.h"
#include "IdSecretText.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QWidget>

// The window becomes this object's parent, and KeepPassphrase gets it back from there for its
// message.
TConnectCommands::TConnectCommands(TDialogs& dialogs, QWidget* window, TfmLogin& login,
                                   TSession& session, TRemoteBrowser& browser, TStatusPanel& status,
                                   TFileDialogs& fileDialogs)
    : QObject(window),
      fmSettings(new TfmSettings(window)),
      fmSites(new TfmSites(dialogs, window)),
      fmTrusted(new TfmTrusted(dialogs, window)),
      Dialogs(dialogs),
      fmLogin(login),
      FSession(session),
      FBrowser(browser),
      FStatus(status),
      FFileDialogs(fileDialogs) {}

void TConnectCommands::Connect() {
  if (Dialogs.ShowModal(fmLogin) != QDialog::Accepted)
    return;
  FSession.Forget();
  // A server text that cannot be used changes nothing.
  const TSessionTarget target =
      SessionTarget(EncodeText(fmLogin.edServer->text()), fmLogin.Encryption());
  // From here the typed password lives on in the engine only, whatever happens next.
  const auto clearField = qScopeGuard([this] { fmLogin.edPassword->clear(); });
  std::string password = EncodeText(fmLogin.edPassword->text());
  // Only the key file counts of a site: a typed server is no site.
  TSite typed;
  // The name stays empty, which tells OpenAndList to pass no data mode to the session.
  typed.KeyFile = fmLogin.KeyFile();
  OpenAndList(fmLogin.edServer->text(), target, EncodeText(fmLogin.edLogin->text()), password, typed);
}

void TConnectCommands::ConnectToSite() {
  fmSites->Load();
  if (Dialogs.ShowModal(*fmSites) != QDialog::Accepted)
    return;
  const TSite site = fmSites->Chosen();
  FSession.Forget();
  // A typed password does not stay in the form, whatever happens next.
  const auto clearField = qScopeGuard([this] { fmSites->Form->edPassword->clear(); });
  const TSessionTarget target =
      SessionTarget(EncodeText(site.Server), site.Encryption, site.Protocol == spSftp);
  // Read before the password: nothing that throws comes between the password and OpenAndList, which wipes it.
  std::string passphrase = KeptPassphrase(site);
  // The guard covers an error from TakePassword or OpenAndList as well. OpenAndList does not wipe
  // the passphrase itself, because KeepPassphrase still compares with it afterwards.
  const auto wipe = qScopeGuard([&passphrase] { TIdSecretText::Wipe(passphrase); });
  std::string password = fmSites->TakePassword();
  // A site without a local folder leaves the dialogs in the folder they had.
  for (QFileDialog* dialog : {FFileDialogs.OpenDialog1, FFileDialogs.SaveDialog1, FFileDialogs.FolderDialog1})
    if (!site.LocalFolder.isEmpty())
      dialog->setDirectory(site.LocalFolder);
  OpenAndList(site.Server, target, EncodeText(site.Login), password, site, passphrase);
  // Reached only when OpenAndList has not thrown, so a passphrase from a failed log-in is not
  // stored.
  KeepPassphrase(site, passphrase);
}

std::string TConnectCommands::KeptPassphrase(const TSite& site) {
  // The keyring is asked only for an SFTP site that wants its passphrase remembered. An empty
  // result stands for none kept.
  if (site.Protocol != spSftp || !site.RememberPassphrase)
    return {};
  std::optional<QByteArray> stored = TPasswordKeyring::Read(TPasswordKeyring::PassphraseEntry(site.Name));
  if (!stored)
    return {};
  // Built from pointer and size, so a zero byte inside the passphrase does not cut it short.
  std::string passphrase(stored->constData(), static_cast<size_t>(stored->size()));
  // Overwrites the buffer that was read, as the returned string now carries the passphrase.
  stored->fill('\0');
  return passphrase;
}

void TConnectCommands::KeepPassphrase(const TSite& site, const std::string& kept) {
  // The session may have ended up not connected even without an error, and only an SFTP session
  // has the engine asked below.
  if (!FSession.Sftp() || !FSession.Connected() || !site.RememberPassphrase)
    return;
  const std::string& used = FSession.SftpEngine().SSH.Passphrase();
  // Writes only what is new: nothing kept and "abc" used is stored, while "abc" kept and used
  // again is not. An empty one means that no passphrase was used.
  if (used.empty() || used == kept)
    return;
  // An empty text means success. A failure is only shown, not thrown, so the open session carries
  // on.
  if (const QString error = TPasswordKeyring::Store(TPasswordKeyring::PassphraseEntry(site.Name),
                                                    QByteArray::fromStdString(used));
      !error.isEmpty())
    Dialogs.MessageBox(static_cast<QWidget*>(parent()), QStringLiteral("Passphrase not remembered"),
                       error + QStringLiteral(". It is asked again at the next connect."), QMessageBox::Warning,
                       QMessageBox::Ok);
}

void TConnectCommands::OpenAndList(const QString& serverText, const TSessionTarget& target,
                                   const std::string& login, std::string& password, const TSite& site,
                                   const std::string& passphrase) {
  // The password comes by reference, so it is the caller's own string that is overwritten, also
  // when Open throws.
  const auto wipe = qScopeGuard([&password] { TIdSecretText::Wipe(password); });
  FStatus.ShowStatus(QStringLiteral("Connecting to : ") + serverText);
  // A named site brings its own data mode, and a typed server passes none. The key file's name is
  // encoded as the file system spells it.
  FSession.Open(target, login, password,
                site.Name.isEmpty() ? std::nullopt : std::optional<TIdDataPortMode>(site.DataMode),
                QFile::encodeName(site.KeyFile).toStdString(), passphrase);
  // Comes after Open, so an error thrown there leaves the old tree on show. When Open returns
  // without a connection, the tree is emptied and nothing is listed.
  FBrowser.ClearTree();
  if (FSession.Connected()) {
    // Entered before ListTop, so that the listing starts in this folder. If entering throws, the
    // steps below, Arm and the keep-alive among them, are not reached.
    if (!site.RemoteFolder.isEmpty())
      FSession.EnterDir(EncodeText(site.RemoteFolder));
    FSession.Arm(serverText);
    FBrowser.ListTop();
    FStatus.ShowStatus(FSession.Sftp() ? ConnectedText(FSession.SftpEngine()) : ConnectedText(FSession.Engine()));
    FSession.StartKeepAlive();
  }
}

void TConnectCommands::ChangeSettings() {
  // The form starts from the settings the session is using, so accepting it unchanged keeps them.
  fmSettings->SetSettings(FSession.Settings());
  if (Dialogs.ShowModal(*fmSettings) != QDialog::Accepted)
    return;
  const TAppSettings settings = fmSettings->Settings();
  // Stored for later runs, then applied to the present session.
  TSettingsStore::SetNetwork(settings);
  FSession.ApplySettings(settings);
}

void TConnectCommands::ShowTrusted() {
  fmTrusted->Load();
  // The dialog's answer is not looked at, since nothing remains to be applied here.
  Dialogs.ShowModal(*fmTrusted);
}
