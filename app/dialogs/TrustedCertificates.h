#pragma once
// The Trusted Certificates dialog fmTrusted (File, "Trusted Certificates..."):
// every certificate that "Always trust" stored (server, subject, SHA-256
// fingerprint, the date it was trusted) and every server that the person
// allowed to stay unencrypted ("Don't ask again"), each with Remove. A
// removed certificate is asked about again at the next connect, a removed
// server again when it refuses encryption. Problems with the trust file are
// told in message boxes. The SSH host keys that "Always trust" wrote into
// the program's own known_hosts file are listed too (server, key type,
// SHA-256 fingerprint), each removable: a removed key is asked about again.

#include <QDialog>

class QListWidget;
class QPushButton;
class QTreeWidget;
class TDialogs;

class TfmTrusted : public QDialog {
  Q_OBJECT

 public:
  TfmTrusted(TDialogs& dialogs, QWidget* parent = nullptr);

  // Columns: server (host:port), subject, fingerprint, trusted on.
  QTreeWidget* tvCertificates;
  QPushButton* bbRemoveCertificate;
  // Columns: server (as the file names it), key type, fingerprint.
  QTreeWidget* tvHostKeys;
  QPushButton* bbRemoveHostKey;
  QListWidget* lbUnencrypted;
  QPushButton* bbRemoveUnencrypted;
  QPushButton* bbClose;

  // Reads the trust file and the settings into the lists.
  void Load();

 private:
  TDialogs& Dialogs;

  void RemoveCertificate();
  void LoadHostKeys();
  void RemoveHostKey();
  void RemoveUnencrypted();
};
