/*
 * Shows one TSite in a column of fields and builds an edited TSite back from them. Show keeps the
 * whole site in FShown; Edited starts from that copy, so what the fields do not carry, such as the
 * name, comes through unchanged. Between the two, the protocol and encryption boxes correct each
 * other and decide which fields are enabled. The password travels apart from the site:
 * TakePassword hands it out and empties the field.
 */
#include "dialogs/SiteForm.h"

#include "core/ByteText.h"
#include "dialogs/ChoiceBoxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

TSiteForm::TSiteForm(QWidget* parent) : QWidget(parent) {
  auto* layout = new QFormLayout(this);
  edServer = new QLineEdit(this);
  edServer->setPlaceholderText(QStringLiteral("host:port, ftpes://host, ftps://host or sftp://host"));
  layout->addRow(QStringLiteral("FTP &Server"), edServer);
  edLogin = new QLineEdit(this);
  layout->addRow(QStringLiteral("&Login"), edLogin);
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  layout->addRow(QStringLiteral("&Password"), edPassword);
  chRemember = new QCheckBox(QStringLiteral("&Remember the password (in the desktop's keyring)"), this);
  layout->addRow(QString(), chRemember);
  cbProtocol = new QComboBox(this);
  cbProtocol->addItem(QStringLiteral("FTP"), spFtp);
  cbProtocol->addItem(QStringLiteral("FTP over explicit TLS"), spFtpExplicitTls);
  cbProtocol->addItem(QStringLiteral("FTP over implicit TLS"), spFtpImplicitTls);
  cbProtocol->addItem(QStringLiteral("SFTP"), spSftp);
  layout->addRow(QStringLiteral("Pro&tocol"), cbProtocol);
  cbEncryption = new QComboBox(this);
  AddEncryptionChoices(cbEncryption);
  layout->addRow(QStringLiteral("&Encryption"), cbEncryption);
  cbDataMode = new QComboBox(this);
  AddDataModeChoices(cbDataMode);
  layout->addRow(QStringLiteral("&Data connection"), cbDataMode);
  edKeyFile = new QLineEdit(this);
  edKeyFile->setPlaceholderText(QStringLiteral("(the SSH agent and the keys in ~/.ssh)"));
  layout->addRow(QStringLiteral("&Key file"), edKeyFile);
  chRememberPassphrase = new QCheckBox(QStringLiteral("Remember the key's pa&ssphrase (in the desktop's keyring)"), this);
  layout->addRow(QString(), chRememberPassphrase);
  edRemoteFolder = new QLineEdit(this);
  layout->addRow(QStringLiteral("Remote &folder"), edRemoteFolder);
  edLocalFolder = new QLineEdit(this);
  layout->addRow(QStringLiteral("Local f&older"), edLocalFolder);
  edComment = new QLineEdit(this);
  layout->addRow(QStringLiteral("Co&mment"), edComment);
  // activated is sent for a person's choice but not when code changes the selection. So each
  // handler can set the other box without calling the other handler, and Show can set both without
  // either one running.
  connect(cbProtocol, &QComboBox::activated, this, &TSiteForm::ProtocolChosen);
  connect(cbEncryption, &QComboBox::activated, this, &TSiteForm::EncryptionChosen);
  EnableForProtocol();
}

// Makes Encryption follow the chosen protocol: the two TLS protocols each force their own mode,
// while plain FTP keeps a mode that ProtocolOf also maps to spFtp.
void TSiteForm::ProtocolChosen() {
  switch (static_cast<TSiteProtocol>(cbProtocol->currentData().toInt())) {
    case spFtpExplicitTls:
      SelectChoice(cbEncryption, utUseRequireTLS);
      break;
    case spFtpImplicitTls:
      SelectChoice(cbEncryption, utUseImplicitTLS);
      break;
    case spFtp:
      // Plain FTP, or TLS if the server has it: never a TLS that the protocol no longer asks for.
      if (ProtocolOf(static_cast<TIdUseTLS>(cbEncryption->currentData().toInt())) != spFtp)
        SelectChoice(cbEncryption, utNoTLSSupport);
      break;
    // Encryption keeps its value while SFTP disables it, so going back to plain FTP tests the old
    // value again in the case above.
    case spSftp:
      break;
  }
  EnableForProtocol();
}

// This cannot turn SFTP into FTP unasked: the encryption box is disabled while SFTP is chosen, so
// no choice is made in it.
void TSiteForm::EncryptionChosen() {
  SelectChoice(cbProtocol, ProtocolOf(static_cast<TIdUseTLS>(cbEncryption->currentData().toInt())));
  EnableForProtocol();
}

// Call this after each change of cbProtocol, by hand or by code, as it reads the box's current
// item and no signal does it for SelectChoice.
void TSiteForm::EnableForProtocol() {
  const bool sftp = cbProtocol->currentData().toInt() == spSftp;
  cbEncryption->setEnabled(!sftp);
  cbDataMode->setEnabled(!sftp);
  edKeyFile->setEnabled(sftp);
  chRememberPassphrase->setEnabled(sftp);
}

void TSiteForm::Show(const TSite& site) {
  FShown = site;
  edServer->setText(site.Server);
  edLogin->setText(site.Login);
  edPassword->clear();
  // The placeholder shows only while the field is empty, so it gives way as soon as a password is
  // typed.
  edPassword->setPlaceholderText(site.RememberPassword ? QStringLiteral("(kept in the keyring)") : QString());
  chRemember->setChecked(site.RememberPassword);
  SelectChoice(cbProtocol, site.Protocol);
  SelectChoice(cbEncryption, site.Encryption);
  edKeyFile->setText(site.KeyFile);
  chRememberPassphrase->setChecked(site.RememberPassphrase);
  SelectChoice(cbDataMode, site.DataMode);
  edRemoteFolder->setText(site.RemoteFolder);
  edLocalFolder->setText(site.LocalFolder);
  edComment->setText(site.Comment);
  EnableForProtocol();
  // A site without a name stands for no site: the whole form goes grey. Qt keeps each field's own
  // state under a disabled parent, so the choices made by EnableForProtocol hold again when a
  // named site is shown.
  setEnabled(!site.Name.isEmpty());
}

TSite TSiteForm::Edited() const {
  TSite site = FShown;
  site.Server = edServer->text().trimmed();
  site.Login = edLogin->text();
  site.Encryption = static_cast<TIdUseTLS>(cbEncryption->currentData().toInt());
  site.DataMode = static_cast<TIdDataPortMode>(cbDataMode->currentData().toInt());
  site.Protocol = static_cast<TSiteProtocol>(cbProtocol->currentData().toInt());
  site.KeyFile = edKeyFile->text();
  // Any other protocol clears the flag even if the disabled box is still checked. The Site Manager
  // sees the flag drop and removes the stored passphrase from the keyring.
  site.RememberPassphrase = site.Protocol == spSftp && chRememberPassphrase->isChecked();
  site.RemoteFolder = edRemoteFolder->text();
  site.LocalFolder = edLocalFolder->text();
  site.Comment = edComment->text();
  return site;
}

// A second call returns an empty string unless something was typed in between.
std::string TSiteForm::TakePassword() {
  std::string password = EncodeText(edPassword->text());
  edPassword->clear();
  return password;
}
