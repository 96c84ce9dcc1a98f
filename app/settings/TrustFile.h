#pragma once
// The file of server certificates trusted for good: one line per server,
// "host:port FINGERPRINT" (the SHA-256 fingerprint as upper-case hex pairs
// joined by ':'), readable and writable by the user alone (mode 0600). The
// line just before an entry may note when it was trusted and the
// certificate's subject, as a comment ("# trusted 2026-12-16T10:00:00Z:
// CN=..."), so that older versions read the file as they always did; an
// entry without one (written by them) has no date and no subject.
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

#include <QDateTime>

#include <optional>

// An entry of the file, with what its note says (empty and invalid without one).
struct TTrustEntry {
  QByteArray Server;
  QByteArray Fingerprint;
  QString Subject;
  QDateTime Trusted;
};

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
  // The note before it says now and the subject.
  bool Store(const QByteArray& server, const QByteArray& fingerprint, const QString& subject = {});
  // Takes the server's entries (and their notes) out of the file, keeping
  // every other line. False, with ErrorText, as Store.
  bool Remove(const QByteArray& server);
  // The entries, in the file's order.
  QList<TTrustEntry> Entries() const;
  // Why the last Load or Store failed.
  QString ErrorText() const { return FError; }
  QString FileName() const { return FFileName; }

 private:
  QString FFileName;
  QList<QByteArray> FLines;
  bool FLoaded = false;
  QString FError;

  // The lines without the server's entries and their notes; `placed` says
  // where the first one was (-1: nowhere).
  QList<QByteArray> LinesWithout(const QByteArray& normalServer, qsizetype& placed) const;
  bool Write(const QList<QByteArray>& lines);
};

// The one spelling of a server's "host:port" (an IPv6 address in brackets):
// the host in lower case without a trailing dot, an IPv6 address as
// inet_ntop writes it. A text that is no "host:port" comes back as it is.
QByteArray NormalServerName(const QByteArray& server);

// Whether the text is a SHA-256 fingerprint: 32 hex pairs joined by ':'.
bool IsFingerprint(const QByteArray& text);
