/*
 * Keeps one directory listing in memory and answers Qt's table queries from it. data() picks the
 * entry by row and sends each role its own way: Text for display, SortKey for ordering, and
 * tooltips built from the exact size or the permission facts. Names stay as the server's bytes and
 * are decoded only for display, so that lookups by name compare exact bytes. SetEntries replaces
 * the whole listing with a model reset, after which row numbers and indexes taken earlier no
 * longer hold.
 */
#include "window/browser/FileDetailsModel.h"

#include "core/ByteText.h"

#include <QDateTime>
#include <QIcon>
#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <utility>

namespace {

// Pads to at least three octal digits: 7 gives "007", 0644 gives "644" and 04755 keeps all four
// digits.
QString OctalMode(uint32_t mode) {
  return QStringLiteral("%1").arg(mode, 3, 8, QLatin1Char('0'));
}

// The mode as "ls -l" shows it ("rwxr-xr-x"): s, S, t and T for the special bits.
QString SymbolicMode(uint32_t mode) {
  QString text;
  for (int group = 0; group < 3; ++group) {
    // Group 0 is the owner, 1 the group, 2 the others, shifted by 6, 3 and 0. Higher bits may
    // remain in the result, but the tests below look only at the lowest three.
    const uint32_t bits = mode >> ((2 - group) * 3);
    // Shifting 04000 by the group gives 04000, 02000 and 01000: set-user-ID, set-group-ID and
    // sticky.
    const bool special = mode & (04000u >> group);
    const char letter = group == 2 ? 't' : 's';
    text += QLatin1Char(bits & 4 ? 'r' : '-');
    text += QLatin1Char(bits & 2 ? 'w' : '-');
    // A special bit takes the place of the execute letter and is a capital when execute is off:
    // 04755 gives "rwsr-xr-x", 04644 gives "rwSr--r--" and 01777 gives "rwxrwxrwt".
    if (special)
      text += QLatin1Char(bits & 1 ? letter : char(letter - 'a' + 'A'));
    else
      text += QLatin1Char(bits & 1 ? 'x' : '-');
  }
  return text;
}

// The mode, with its octal form, where the listing told it (a LIST line, or
// MLSD's UNIX.mode). Never MLSD's perm facts, which are not a mode: those
// are the tooltip's.
QString PermissionsText(const TIdFTPListItem& entry) {
  // Tests whether a mode is present, not its value: a known mode of 0 still shows as "---------
  // (000)".
  if (!entry.Mode)
    return {};
  return SymbolicMode(*entry.Mode) + QStringLiteral(" (") + OctalMode(*entry.Mode) + QLatin1Char(')');
}

// MLSD's perm facts (RFC 3659 7.5.5), what the server lets this log-in do,
// and a line for each letter that the RFC names (servers add their own);
// empty for a LIST line's mode.
QString PermissionFactsText(const TIdFTPListItem& entry) {
  // The same field can hold a mode's text or MLSD letters. With mode 0755, "rwxr-xr-x" only
  // repeats the column and gives no tooltip, while "adfr" goes on to be explained.
  if (entry.Permissions.empty() || (entry.Mode && DecodeBytes(entry.Permissions) == SymbolicMode(*entry.Mode)))
    return {};
  static const std::pair<char, const char*> meanings[] = {
      {'a', "append to the file"}, {'c', "create files in the folder"},
      {'d', "delete"},             {'e', "enter the folder"},
      {'f', "rename"},             {'l', "list the folder"},
      {'m', "make folders in it"}, {'p', "purge the folder's entries"},
      {'r', "download the file"},  {'w', "write the file"}};
  QStringList lines{QStringLiteral("The server permits: ") + DecodeBytes(entry.Permissions)};
  // The lines follow the table's order, not the server's. A letter missing from the table shows
  // only in the heading line.
  for (const auto& [letter, meaning] : meanings)
    if (entry.Permissions.find(letter) != std::string::npos)
      lines << QLatin1Char(letter) + QStringLiteral(": ") + QString::fromLatin1(meaning);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString ReadableSize(int64_t size) {
  if (size < 1024)
    return QStringLiteral("%1 bytes").arg(size);
  // One decimal in powers of 1024, so 1536 gives "1.5 KiB"; the C locale keeps the decimal point
  // the same on every system.
  return QLocale::c().formattedDataSize(size, 1, QLocale::DataSizeIecFormat);
}

QString ListingTimeText(int64_t seconds, bool isUtc) {
  // With 0 seconds, a time without a zone shows as 1970-01-01 00:00 everywhere; a UTC time shows
  // as 01:00 where local time was then one hour ahead.
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
  // A LIST time names no zone: it is shown as the server's clock read it.
  const QDateTime shown = isUtc ? utc.toLocalTime() : utc;
  return shown.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

TFileDetailsModel::TFileDetailsModel(QObject* parent) : QAbstractTableModel(parent) {}

void TFileDetailsModel::SetEntries(std::vector<TIdFTPListItem> entries) {
  beginResetModel();
  FEntries = std::move(entries);
  endResetModel();
}

void TFileDetailsModel::RenameEntry(int row, const std::string& name) {
  // at() throws for a row out of range, and a negative row becomes a huge index that throws too.
  FEntries.at(static_cast<std::size_t>(row)).Name = name;
  emit dataChanged(index(row, dcName), index(row, dcName));
}

// Compares exact bytes, case included; of duplicate names the first row wins.
int TFileDetailsModel::RowOf(const std::string& name) const {
  for (std::size_t row = 0; row < FEntries.size(); ++row)
    if (FEntries[row].Name == name)
      return static_cast<int>(row);
  return -1;
}

int TFileDetailsModel::rowCount(const QModelIndex& parent) const {
  // Only the invisible root has rows; a 0 for every real cell tells a tree view that entries have
  // no children.
  return parent.isValid() ? 0 : static_cast<int>(FEntries.size());
}

int TFileDetailsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : dcCount;
}

QVariant TFileDetailsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const TIdFTPListItem& entry = Entry(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Text(entry, index.column());
    case SortRole:
      return SortKey(entry, index.column());
    case Qt::ToolTipRole:
      if (index.column() == dcSize && entry.Size >= 0)
        return QLocale::c().toString(static_cast<qlonglong>(entry.Size)) + QStringLiteral(" bytes");
      if (index.column() == dcPermissions)
        return PermissionFactsText(entry);
      return {};
    case Qt::TextAlignmentRole:
      return index.column() == dcSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::DecorationRole:
      if (index.column() == dcName && entry.Kind == ikFolder)
        return QIcon::fromTheme(QStringLiteral("folder"));
      return {};
    default:
      return {};
  }
}

QVariant TFileDetailsModel::Text(const TIdFTPListItem& entry, int column) const {
  switch (column) {
    case dcName:
      return DecodeBytes(entry.Name);
    case dcSize:
      // A negative size means unknown, and a folder's size is left blank even when the listing
      // gave one.
      return entry.Size < 0 || entry.Kind == ikFolder ? QString() : ReadableSize(entry.Size);
    case dcModified:
      return entry.Modified ? ListingTimeText(*entry.Modified, entry.ModifiedIsUtc) : QString();
    case dcPermissions:
      return PermissionsText(entry);
    case dcOwner:
      return DecodeBytes(entry.Owner);
    case dcGroup:
      return DecodeBytes(entry.Group);
    default:
      return {};
  }
}

// The value's type matters as much as the value: CompareKeys in the sorting proxy compares
// qlonglong as numbers and everything else as text, so the casts must stay.
QVariant TFileDetailsModel::SortKey(const TIdFTPListItem& entry, int column) const {
  switch (column) {
    case dcName:
      return QByteArray::fromStdString(entry.Name);
    case dcSize:
      return static_cast<qlonglong>(entry.Size);
    case dcModified:
      // An unknown time becomes -1 and so sorts before times from 1970 on when ascending.
      return static_cast<qlonglong>(entry.Modified.value_or(-1));
    default:
      return Text(entry, column);
  }
}

QVariant TFileDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Titles stand in TColumn's order; a new column needs its title at the same position.
  static const char* const kTitles[dcCount] = {"Name",        "Size",  "Modified",
                                               "Permissions", "Owner", "Group"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= dcCount)
    return {};
  return QString::fromLatin1(kTitles[section]);
}
