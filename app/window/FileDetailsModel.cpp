/*
 * Turns a vector of listing entries into a flat table with one row per entry and one column per dc
 * value. SetEntries replaces the whole vector within a model reset, and RenameEntry changes one
 * name in place. On each request data() picks the entry by row and then works out text, sort key,
 * tooltip, alignment or icon from it, so no formatted value can grow stale. Text and SortKey are
 * separate because a shown size or time is rounded or formatted, while sorting needs the raw
 * number. Rows keep the order of the vector.
 */
#include "window/FileDetailsModel.h"

#include "core/ByteText.h"

#include <QDateTime>
#include <QIcon>
#include <QLocale>
#include <QTimeZone>

namespace {

// Three is the least width, not a limit: octal 7 gives "007", 644 stays "644" and 4755 keeps its
// four digits.
QString OctalMode(uint32_t mode) {
  return QStringLiteral("%1").arg(mode, 3, 8, QLatin1Char('0'));
}

// The permissions as the listing showed them, with the octal mode when it told one.
QString PermissionsText(const TIdFTPListItem& entry) {
  const QString shown = DecodeBytes(entry.Permissions);
  if (!entry.Mode)
    return shown;
  return shown.isEmpty() ? OctalMode(*entry.Mode)
                         : shown + QStringLiteral(" (") + OctalMode(*entry.Mode) + QLatin1Char(')');
}

}  // namespace

// Plain bytes up to 1023, then one decimal in steps of 1024: 1536 gives "1.5 KiB". The C locale
// keeps the decimal point the same on every system.
QString ReadableSize(int64_t size) {
  if (size < 1024)
    return QStringLiteral("%1 bytes").arg(size);
  return QLocale::c().formattedDataSize(size, 1, QLocale::DataSizeIecFormat);
}

// The seconds are first read as UTC in both cases. Without isUtc no shift follows, so 3600 shows
// as "1970-01-01 01:00" in whatever zone the program runs.
QString ListingTimeText(int64_t seconds, bool isUtc) {
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
  // A LIST time names no zone: it is shown as the server's clock read it.
  const QDateTime shown = isUtc ? utc.toLocalTime() : utc;
  return shown.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

TFileDetailsModel::TFileDetailsModel(QObject* parent) : QAbstractTableModel(parent) {}

// The swap must stay between the two reset calls: views drop their old indexes there and ask for
// the new row count afterwards.
void TFileDetailsModel::SetEntries(std::vector<TIdFTPListItem> entries) {
  beginResetModel();
  FEntries = std::move(entries);
  endResetModel();
}

// A row out of range throws from at(), a negative one too, as the cast makes it huge. Only the
// name cell is announced as changed.
void TFileDetailsModel::RenameEntry(int row, const std::string& name) {
  FEntries.at(static_cast<std::size_t>(row)).Name = name;
  emit dataChanged(index(row, dcName), index(row, dcName));
}

// Compares the server's bytes, not the decoded text. Of duplicate names the first row wins; -1
// means none.
int TFileDetailsModel::RowOf(const std::string& name) const {
  for (std::size_t row = 0; row < FEntries.size(); ++row)
    if (FEntries[row].Name == name)
      return static_cast<int>(row);
  return -1;
}

// A cell has no children: returning the row count for a valid parent would make the table an
// endless tree.
int TFileDetailsModel::rowCount(const QModelIndex& parent) const {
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
      // Gives the exact count behind the rounded text, "1536 bytes" for "1.5 KiB". A negative size
      // stands for an unknown one and gets no tooltip.
      if (index.column() == dcSize && entry.Size >= 0)
        return QLocale::c().toString(static_cast<qlonglong>(entry.Size)) + QStringLiteral(" bytes");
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

// Sizes and times sort as numbers; as text "1.0 KiB" would come before "900 bytes". An entry
// without a time counts as -1, just below the epoch.
QVariant TFileDetailsModel::SortKey(const TIdFTPListItem& entry, int column) const {
  switch (column) {
    case dcName:
      return QByteArray::fromStdString(entry.Name);
    case dcSize:
      return static_cast<qlonglong>(entry.Size);
    case dcModified:
      return static_cast<qlonglong>(entry.Modified.value_or(-1));
    default:
      return Text(entry, column);
  }
}

QVariant TFileDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The titles must stand in the order of the dc values, since the section number indexes them
  // directly.
  static const char* const kTitles[dcCount] = {"Name",        "Size",  "Modified",
                                               "Permissions", "Owner", "Group"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= dcCount)
    return {};
  return QString::fromLatin1(kTitles[section]);
}
