#pragma once
// The connect dialog fmLogin: asks for the FTP server, the login name and the
// password, and remembers the last server and login name in Login.ini (two
// lines, CR LF each, in the current directory). The password is never stored.
// Its Encryption choice is kept in the program's settings file instead, and
// so is the key file of an SFTP server: a "Key file" row that takes the
// Encryption row's place while the server text starts with "sftp://"
// (Encryption does not count for SFTP), so an FTP server sees the dialog as
// it always was.

#include "IdFTPTypes.h"

#include <QDialog>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TDialogs;

class TfmLogin : public QDialog {
  Q_OBJECT

 public:
  // The dialog, hidden; errors of its handlers go to the dialogs' error report.
  explicit TfmLogin(TDialogs& dialogs, QWidget* parent = nullptr);

  QFrame* Panel1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Image1;
  QLineEdit* edServer;
  QLineEdit* edLogin;
  QLineEdit* edPassword;
  // The Encryption choice; each item's data is its TIdUseTLS.
  QComboBox* cbEncryption;
  // SFTP: a private key file to log in with first; empty: the agent and ~/.ssh's keys.
  QLineEdit* edKeyFile;
  QPushButton* bbConnect;
  QPushButton* bbCancel;

  // The Encryption choice.
  TIdUseTLS Encryption() const;
  void SetEncryption(TIdUseTLS encryption);
  // Whether the server text asks for SFTP (it starts with "sftp://", any letter case).
  bool SftpServer() const;
  // The key file typed, as a local path; empty for an FTP server.
  QString KeyFile() const;

  // Loads the stored Encryption choice and key file, puts the focus in edServer and loads
  // the saved login, if Login.ini exists;
  // a saved login name moves the focus to edPassword.
  // Throws EInOutError when Login.ini cannot be read.
  void FormActivate();
  // Stores the Encryption choice (and, for an SFTP server, the key file), then writes Login.ini: the server and login
  // texts as typed, each ended by CR LF.
  // Throws EInOutError when Login.ini cannot be written.
  void bbConnectClick();

 public slots:
  // The close box answers Cancel (result 2).
  void reject() override;

 protected:
  // Each showing runs FormActivate.
  void showEvent(QShowEvent* event) override;
  // No button answers Escape.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TDialogs& Dialogs;
  void CreateComponents();
  void CreateEncryptionChoice();
  void CreateKeyFileRow();
  // The Encryption row for an FTP server, the Key file row for an SFTP one.
  void ShowProtocolRow();
  void ConnectClicked();
};

// The name of the saved-login file, in the current directory.
inline constexpr const char* kLoginFileName = "Login.ini";
