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
  edServer->setPlaceholderText(QStringLiteral("host:port, ftpes://host or ftps://host"));
  layout->addRow(QStringLiteral("FTP &Server"), edServer);
  edLogin = new QLineEdit(this);
  layout->addRow(QStringLiteral("&Login"), edLogin);
  edPassword = new QLineEdit(this);
  edPassword->setEchoMode(QLineEdit::Password);
  layout->addRow(QStringLiteral("&Password"), edPassword);
  chRemember = new QCheckBox(QStringLiteral("&Remember the password (in the desktop's keyring)"), this);
  layout->addRow(QString(), chRemember);
  cbEncryption = new QComboBox(this);
  AddEncryptionChoices(cbEncryption);
  layout->addRow(QStringLiteral("&Encryption"), cbEncryption);
  cbDataMode = new QComboBox(this);
  AddDataModeChoices(cbDataMode);
  layout->addRow(QStringLiteral("&Data connection"), cbDataMode);
  edRemoteFolder = new QLineEdit(this);
  layout->addRow(QStringLiteral("Remote &folder"), edRemoteFolder);
  edLocalFolder = new QLineEdit(this);
  layout->addRow(QStringLiteral("Local f&older"), edLocalFolder);
  edComment = new QLineEdit(this);
  layout->addRow(QStringLiteral("Co&mment"), edComment);
}

void TSiteForm::Show(const TSite& site) {
  FShown = site;
  edServer->setText(site.Server);
  edLogin->setText(site.Login);
  edPassword->clear();
  edPassword->setPlaceholderText(site.RememberPassword ? QStringLiteral("(kept in the keyring)") : QString());
  chRemember->setChecked(site.RememberPassword);
  SelectChoice(cbEncryption, site.Encryption);
  SelectChoice(cbDataMode, site.DataMode);
  edRemoteFolder->setText(site.RemoteFolder);
  edLocalFolder->setText(site.LocalFolder);
  edComment->setText(site.Comment);
  setEnabled(!site.Name.isEmpty());
}

TSite TSiteForm::Edited() const {
  TSite site = FShown;
  site.Server = edServer->text().trimmed();
  site.Login = edLogin->text();
  site.Encryption = static_cast<TIdUseTLS>(cbEncryption->currentData().toInt());
  site.DataMode = static_cast<TIdDataPortMode>(cbDataMode->currentData().toInt());
  site.RemoteFolder = edRemoteFolder->text();
  site.LocalFolder = edLocalFolder->text();
  site.Comment = edComment->text();
  return site;
}

std::string TSiteForm::TakePassword() {
  std::string password = EncodeText(edPassword->text());
  edPassword->clear();
  return password;
}
