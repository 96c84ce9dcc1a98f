#pragma once
// The sites' passwords in the desktop's keyring: the Secret Service (GNOME
// Keyring, KWallet, KeePassXC) through QtKeychain, under the service
// "vondrel-ftp" and the site's name. Each call waits for the keyring's answer
// in an event loop of its own, at most WaitBound milliseconds; the window
// repaints meanwhile but takes no input, so no second call can start. When no
// keyring answers, nothing is stored anywhere: QtKeychain's fallback to a
// plain file is switched off. A password read comes back as bytes that the
// caller wipes after use, as it does a typed one.

#include "IdException.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The keyring could not be asked or did not answer.
class EKeyringError : public EIdException {
 public:
  explicit EKeyringError(const std::string& AMessage) : EIdException(AMessage) {}
};

class TPasswordKeyring {
 public:
  // Long enough for a person to unlock a locked keyring at its prompt.
  static constexpr int WaitBound = 120'000;

  // Stores the site's password; an empty text when it was stored, else why
  // not (and nothing was).
  static QString Store(const QString& site, const QByteArray& password);
  // The site's password; nothing when the keyring holds none. Throws
  // EKeyringError when the keyring cannot be asked.
  static std::optional<QByteArray> Read(const QString& site);
  // Removes the site's password (none stored is no error); an empty text
  // when it is gone, else why not.
  static QString Remove(const QString& site);
  // Moves the password from one site name to another (a rename); an empty
  // text when it moved, else why not (and both names are as they were).
  static QString Move(const QString& from, const QString& to);
  // The entry that holds the passphrase of an SFTP site's key, beside the
  // site's password (a line break cannot be in a name typed for a site).
  static QString PassphraseEntry(const QString& site) { return site + QStringLiteral("\nkey passphrase"); }
};
