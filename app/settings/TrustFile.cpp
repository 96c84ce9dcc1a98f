/*
 * Holds the trusted certificates as the raw lines of a text file and parses them only when asked.
 * Load fills the line list, and lookups and listings read each line afresh, so lines that are no
 * entries survive a rewrite. Store and Remove build a new list from LinesWithout and pass it to
 * Write, which replaces the file first and the list in memory after that. Write refuses until a
 * Load has succeeded, so Load has to come first.
 */
#include "settings/TrustFile.h"

#include "settings/FileOwnership.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <arpa/inet.h>

#include <utility>

namespace {

// A trust file holds a line per server; anything this large is not one, and
// reading it whole only to write it back is not worth the risk.
constexpr qint64 kTrustFileLimit = 1024 * 1024;
// As text this takes 32 * 3 - 1 = 95 characters: two digits a byte and 31 colons between them.
constexpr int kFingerprintBytes = 32;

const QByteArray kHeader =
    "# Server certificates that Vondrel FTP Client trusts for good "
    "(\"Always trust\"): host:port and SHA-256 fingerprint.";

// The note before an entry: "# trusted DATE: SUBJECT".
const QByteArray kNotePrefix = "# trusted ";

// A line break left in the subject would split the note in two, and the second half could then
// pass for an entry.
QByteArray NoteOf(QString subject) {
  // One line, whatever the certificate holds.
  for (QChar& c : subject)
    if (c.category() == QChar::Other_Control)
      c = QLatin1Char(' ');
  return kNotePrefix + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toLatin1() + ": " + subject.toUtf8();
}

struct TEntry {
  QByteArray Server;
  QByteArray Fingerprint;
};

// The entry of a line, split at its last blank; nothing for any other line.
std::optional<TEntry> EntryOf(const QByteArray& line) {
  const qsizetype blank = line.lastIndexOf(' ');
  // A blank at 0 would mean an empty server name, and -1 means that there is no blank at all.
  if (blank <= 0 || line.startsWith('#'))
    return std::nullopt;
  TEntry entry{line.left(blank), line.mid(blank + 1)};
  if (!IsFingerprint(entry.Fingerprint))
    return std::nullopt;
  return entry;
}

QByteArray NormalHost(QByteArray host) {
  in6_addr address{};
  // Parsing and printing again gives an IPv6 address one spelling: "2001:DB8:0:0:0:0:0:1" becomes
  // "2001:db8::1". Anything that does not parse is treated as a name.
  if (::inet_pton(AF_INET6, host.constData(), &address) == 1) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, text, sizeof text);
    return QByteArray(text);
  }
  host = host.toLower();
  if (host.endsWith('.'))
    host.chop(1);
  return host;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// What a note says, when the line is one.
void ReadNote(const QByteArray& line, TTrustEntry& entry) {
  if (!line.startsWith(kNotePrefix))
    return;
  const QByteArray rest = line.mid(kNotePrefix.size());
  // The time holds colons too, but none followed by a blank, so the first ": " ends the date.
  // Without one the subject stays empty.
  const qsizetype colon = rest.indexOf(": ");
  entry.Trusted = QDateTime::fromString(QString::fromLatin1(rest.left(colon)), Qt::ISODate);
  entry.Subject = colon < 0 ? QString() : QString::fromUtf8(rest.mid(colon + 2));
}

}  // namespace

QByteArray NormalServerName(const QByteArray& server) {
  // The last colon separates the port, since an IPv6 host has colons of its own.
  // "[2001:DB8:0::1]:21" splits into the bracketed host and ":21", and comes back as
  // "[2001:db8::1]:21".
  const qsizetype colon = server.lastIndexOf(':');
  if (colon <= 0)
    return server;
  QByteArray host = server.left(colon);
  const QByteArray port = server.mid(colon);
  const bool bracketed = host.startsWith('[') && host.endsWith(']');
  if (bracketed)
    host = host.mid(1, host.size() - 2);
  host = NormalHost(host);
  return (host.contains(':') ? '[' + host + ']' : host) + port;
}

bool IsFingerprint(const QByteArray& text) {
  if (text.size() != kFingerprintBytes * 3 - 1)
    return false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Positions 2, 5, 8 and so on hold the colons. The last position, 94, leaves remainder 1 and
    // so must be a digit.
    const bool separator = i % 3 == 2;
    if (separator ? text[i] != ':' : !IsHexDigit(text[i]))
      return false;
  }
  return true;
}

TTrustFile::TTrustFile(QString fileName) : FFileName(std::move(fileName)) {}

bool TTrustFile::Load() {
  FLines.clear();
  // Cleared first, so that each failing return below leaves Write refusing.
  FLoaded = false;
  QFile file(FFileName);
  if (!file.exists()) {
    // A missing file counts as loaded, or the first Store could never create it.
    FLoaded = true;
    return true;
  }
  FError = OpenOwnFile(file, kTrustFileLimit, QStringLiteral("the file is larger than a trust file can be"));
  if (!FError.isEmpty())
    return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    FError = file.errorString();
    return false;
  }
  // "a\nb\n" splits into "a", "b" and an empty piece. An empty file gives just the empty piece,
  // and so ends up with no lines.
  FLines = bytes.split('\n');
  // The last line's end leaves an empty piece behind it.
  if (!FLines.isEmpty() && FLines.last().isEmpty())
    FLines.removeLast();
  FLoaded = true;
  return true;
}

std::optional<QByteArray> TTrustFile::Fingerprint(const QByteArray& server) const {
  const QByteArray wanted = NormalServerName(server);
  // The first matching entry wins when a server is listed twice.
  for (const QByteArray& line : FLines) {
    const std::optional<TEntry> entry = EntryOf(line);
    if (entry && NormalServerName(entry->Server) == wanted)
      return entry->Fingerprint.toUpper();
  }
  return std::nullopt;
}

QList<QByteArray> TTrustFile::LinesWithout(const QByteArray& normalServer, qsizetype& placed) const {
  QList<QByteArray> lines;
  placed = -1;
  for (const QByteArray& old : FLines) {
    const std::optional<TEntry> entry = EntryOf(old);
    if (!entry || NormalServerName(entry->Server) != normalServer) {
      lines << old;
      continue;
    }
    // An entry's note goes with it.
    if (!lines.isEmpty() && lines.last().startsWith(kNotePrefix))
      lines.removeLast();
    // An index into the new list, taken after the note is gone. With a header, note A, A, note B
    // and B, removing A gives 1, where note B now stands. Further entries of the same server are
    // dropped without moving it.
    if (placed < 0)
      placed = lines.size();
  }
  return lines;
}

bool TTrustFile::Store(const QByteArray& server, const QByteArray& fingerprint, const QString& subject) {
  const QByteArray normal = NormalServerName(server);
  qsizetype placed = -1;
  QList<QByteArray> lines = LinesWithout(normal, placed);
  if (lines.isEmpty())
    lines << kHeader;
  if (placed < 0)
    placed = lines.size();
  // Both inserts use the same index, so the note, put in second, pushes the entry down and lands
  // just above it, where Entries looks for it.
  lines.insert(placed, normal + ' ' + fingerprint.toUpper());
  lines.insert(placed, NoteOf(subject));
  return Write(lines);
}

bool TTrustFile::Remove(const QByteArray& server) {
  qsizetype placed = -1;
  return Write(LinesWithout(NormalServerName(server), placed));
}

bool TTrustFile::Write(const QList<QByteArray>& lines) {
  if (!FLoaded) {
    FError = QStringLiteral("the file could not be read, so it is left as it is");
    return false;
  }
  // QSaveFile makes its temporary file in the target's folder, so the folder has to exist before
  // the file is opened.
  QDir().mkpath(QFileInfo(FFileName).absolutePath());
  QSaveFile file(FFileName);
  // The permissions are set on the new file before it takes the old one's
  // place, so the fingerprints are never readable by others, not even briefly.
  const bool written = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(lines.join('\n') + '\n') >= 0 && file.commit();
  if (!written) {
    FError = file.errorString();
    return false;
  }
  // Taken over only after the commit, so a failed write leaves the list as it was.
  FLines = lines;
  return true;
}

QList<TTrustEntry> TTrustFile::Entries() const {
  QList<TTrustEntry> entries;
  for (qsizetype i = 0; i < FLines.size(); ++i) {
    const std::optional<TEntry> entry = EntryOf(FLines[i]);
    if (!entry)
      continue;
    TTrustEntry shown{NormalServerName(entry->Server), entry->Fingerprint.toUpper(), {}, {}};
    if (i > 0)
      ReadNote(FLines[i - 1], shown);
    entries << shown;
  }
  return entries;
}
