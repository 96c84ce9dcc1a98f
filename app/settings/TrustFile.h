#pragma once
// The file of server certificates trusted for good: one line per server,
// "host:port FINGERPRINT" (the SHA-256 fingerprint as upper-case hex pairs
// joined by ':'), readable and writable by the user alone (mode 0600).
// Lines that are not such entries (comments, damage) are skipped when
// looking up and kept as they are when the file is written again, so that
// storing one server never costs what else the file held. Servers are
// compared by their normal name (NormalServerName), so "Example.COM.:21"
// finds the entry of "example.com:21". A file that others could have
// written (not owned by the user, or writable by group or others) is
// refused whole: nothing in it is trusted.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class TTrustFile {
 public:
  explicit TTrustFile(QString fileName);

  // Reads the file; a missing file holds nothing. False, with ErrorText,
  // when it exists but cannot be read: Store then refuses to write over it.
  bool Load();
  // The fingerprint stored for the server ("host:port"), if any.
  std::optional<QByteArray> Fingerprint(const QByteArray& server) const;
  // Puts the server's line in place of its old one (or adds it), keeps every
  // other line, and replaces the file whole, mode 0600. False, with
  // ErrorText, when the file was not read or cannot be written.
  bool Store(const QByteArray& server, const QByteArray& fingerprint);
  // Why the last Load or Store failed.
  QString ErrorText() const { return FError; }
  QString FileName() const { return FFileName; }

 private:
  QString FFileName;
  QList<QByteArray> FLines;
  bool FLoaded = false;
  QString FError;
};

// The one spelling of a server's "host:port" (an IPv6 address in brackets):
// the host in lower case without a trailing dot, an IPv6 address as
// inet_ntop writes it. A text that is no "host:port" comes back as it is.
QByteArray NormalServerName(const QByteArray& server);

// Whether the text is a SHA-256 fingerprint: 32 hex pairs joined by ':'.
bool IsFingerprint(const QByteArray& text);
