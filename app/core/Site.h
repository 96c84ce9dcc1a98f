#pragma once
// A site of the Site Manager: a server the person keeps, with everything
// needed to open a session to it but the password. The password, when the
// person asked to remember it, lives in the desktop's keyring under the
// site's name (TPasswordKeyring), never here; so does an SFTP key's
// passphrase, under its own entry (TPasswordKeyring::PassphraseEntry).

#include "IdFTPTypes.h"

#include <QList>
#include <QString>

// The protocol of a site: FTP, FTP over explicit or implicit TLS (what the
// Encryption choice then requires), or SFTP.
enum TSiteProtocol { spFtp, spFtpExplicitTls, spFtpImplicitTls, spSftp };

struct TSite {
  // Unique among the sites; the keyring's key for the password.
  QString Name;
  // The connect dialog's server text: scheme and port included.
  QString Server;
  QString Login;
  TIdUseTLS Encryption = utNoTLSSupport;
  TIdDataPortMode DataMode = dpmActiveThenPassive;
  // Entered once the session is open; empty: the server's own.
  QString RemoteFolder;
  // Where the file dialogs start; empty: wherever they would.
  QString LocalFolder;
  QString Comment;
  // Whether the password is in the keyring.
  bool RememberPassword = false;
  TSiteProtocol Protocol = spFtp;
  // SFTP: a private key file to log in with first; empty: the agent and ~/.ssh's keys.
  QString KeyFile;
  // SFTP: the passphrase of the key, once asked, is kept in the keyring.
  bool RememberPassphrase = false;

  friend bool operator==(const TSite&, const TSite&) = default;
};

using TSites = QList<TSite>;

// The protocol that a site of an earlier version, which had only its Encryption, meant.
inline TSiteProtocol ProtocolOf(TIdUseTLS encryption) {
  switch (encryption) {
    case utUseRequireTLS:
      return spFtpExplicitTls;
    case utUseImplicitTLS:
      return spFtpImplicitTls;
    default:
      return spFtp;
  }
}

// The index of the site with this name, or -1.
inline qsizetype SiteIndex(const TSites& sites, const QString& name) {
  for (qsizetype i = 0; i < sites.size(); ++i)
    if (sites[i].Name == name)
      return i;
  return -1;
}

// The name itself when no site has it, else "NAME (2)", "NAME (3)"...
inline QString UniqueSiteName(const TSites& sites, const QString& name) {
  QString unique = name;
  for (int n = 2; SiteIndex(sites, unique) >= 0; ++n)
    unique = name + QStringLiteral(" (%1)").arg(n);
  return unique;
}
