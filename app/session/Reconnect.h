#pragma once
// What the window needs to open a lost session again as it was: whether the
// person's last Connect opened a session that no Disconnect has ended since,
// the server text of that Connect, and the directory that the window shows.
// The password stays where the engine keeps it (TIdFTP::Password, the one
// place that sends it) and nowhere else; Forget wipes it there. A reconnect
// is never less protected than the session it replaces: it remembers
// whether that session was encrypted, with which certificate, and whether
// the person agreed to go on unencrypted.

#include <QString>

#include <functional>
#include <string>

class TIdFTP;
class TIdSFTP;

class TReconnect {
 public:
  // A Connect to this server text opened the engine's session: a loss from
  // now on reconnects. Takes the session's protection from the engine.
  void Arm(const QString& AServerText, const TIdFTP& AFTP);
  // The same for an SFTP session: its host key is the one a reconnect accepts.
  void Arm(const QString& AServerText, const TIdSFTP& ASFTP);
  // The person agreed to go on unencrypted with this Connect's server.
  void SetPlainAccepted(bool AAccepted) { FPlainAccepted = AAccepted; }
  bool PlainAccepted() const { return FPlainAccepted; }
  // Whether the session to reopen was encrypted, and the SHA-256
  // fingerprint of the certificate that it accepted.
  bool Encrypted() const { return !FFingerprint.empty(); }
  const std::string& Fingerprint() const { return FFingerprint; }
  // The person ended the session (Disconnect) or starts another (Connect):
  // no reconnect, and the engine's copy of the password is overwritten and emptied.
  void Forget(TIdFTP& AFTP);
  // The same for an SFTP session: its password and the passphrase kept for workers are wiped.
  void Forget(TIdSFTP& ASFTP);
  // The fingerprint of the host key that the SFTP session accepted.
  const std::string& HostKey() const { return FHostKey; }
  // The directory to go back to after a reconnect.
  void SetDirectory(const std::string& APath) { FDirectory = APath; }
  const std::string& Directory() const { return FDirectory; }
  // Whether a command has to reconnect before it sends anything: a session
  // was opened by Connect and is no longer open, or the server closed it
  // while it was idle (the engine then gives it up as a lost session).
  bool Needed(TIdFTP& AFTP) const;
  bool Needed(TIdSFTP& ASFTP) const;
  // Opens the session again with the engine's settings, TLS required when
  // the lost session was encrypted, and goes back to Directory, reporting "Connecting to : " and "Connected to : " through
  // AStatus as a Connect does. One attempt: throws the engine's error
  // (OpenSession's, or EnterDir's) when it fails.
  void Reopen(TIdFTP& AFTP, const std::function<void(const QString&)>& AStatus) const;
  // The same for an SFTP session, with the passphrase that unlocked its key
  // (the caller accepts only the lost session's host key).
  void Reopen(TIdSFTP& ASFTP, const std::function<void(const QString&)>& AStatus) const;

 private:
  bool FArmed = false;
  bool FPlainAccepted = false;
  std::string FFingerprint;
  std::string FHostKey;
  QString FServerText;
  std::string FDirectory;
};

// The status text of an open session: "Connected to : ", the host, a blank
// and the server's system type.
QString ConnectedText(const TIdFTP& AFTP);
// The same for an SFTP session: the host and "SFTP".
QString ConnectedText(const TIdSFTP& ASFTP);
