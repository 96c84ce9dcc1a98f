#pragma once
// The Site Manager's form for one site: server text, login, password with
// "Remember the password", Protocol (FTP, FTP over explicit TLS, FTP over
// implicit TLS, SFTP), Encryption, data connection, key file (SFTP), remote
// and local start folders and a comment. Protocol and Encryption agree:
// choosing FTP over TLS requires that TLS, and requiring TLS chooses FTP
// over TLS; SFTP has neither Encryption nor data connection, FTP no key file. It shows a site and gives back what was
// edited; the password field is never filled from the keyring: a remembered
// password stays there, and the field says so.

#include "core/Site.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

class TSiteForm : public QWidget {
  Q_OBJECT

 public:
  explicit TSiteForm(QWidget* parent = nullptr);

  QLineEdit* edServer;
  QLineEdit* edLogin;
  // Shown as dots; emptied whenever another site is shown.
  QLineEdit* edPassword;
  QCheckBox* chRemember;
  // Each item's data is its TSiteProtocol, TIdUseTLS or TIdDataPortMode.
  QComboBox* cbProtocol;
  QComboBox* cbEncryption;
  QComboBox* cbDataMode;
  // SFTP: the private key file.
  QLineEdit* edKeyFile;
  QCheckBox* chRememberPassphrase;
  QLineEdit* edRemoteFolder;
  QLineEdit* edLocalFolder;
  QLineEdit* edComment;

  // Shows the site (an empty form without one).
  void Show(const TSite& site);
  // The shown site with the form's edits; RememberPassword as the site had
  // it (the keyring decides, not the check box).
  TSite Edited() const;
  // The typed password as bytes to send; the field is emptied.
  std::string TakePassword();

 private:
  TSite FShown;

  void ProtocolChosen();
  void EncryptionChosen();
  // Encryption and data connection for FTP only, the key file for SFTP only.
  void EnableForProtocol();
};
