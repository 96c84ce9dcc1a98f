#pragma once
// The shown directory's entries as the details view's table: Name, Size,
// Modified, Permissions, Owner and Group, one row per listing entry. Sizes
// read as people read them (the exact bytes in the size's tooltip), the
// permissions as the mode "rw-r--r--" where the listing tells it (MLSD's
// perm facts in the tooltip), times in
// local time when the listing gave them in UTC (MLSD), else as the server's
// clock showed them. Each cell also gives its sort key (SortRole) and each
// row its entry, for TFileDetailsOrder and the commands.

#include "IdFTPListItem.h"

#include <QAbstractTableModel>

#include <vector>

class TFileDetailsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum TColumn { dcName, dcSize, dcModified, dcPermissions, dcOwner, dcGroup, dcCount };
  // The value a column sorts by: the name's bytes, the size and the time as
  // numbers (-1 when unknown), the other texts as shown.
  static constexpr int SortRole = Qt::UserRole;

  explicit TFileDetailsModel(QObject* parent = nullptr);

  // Shows these entries instead of the ones shown.
  void SetEntries(std::vector<TIdFTPListItem> entries);
  const std::vector<TIdFTPListItem>& Entries() const { return FEntries; }
  // The entry of a row of this model.
  const TIdFTPListItem& Entry(int row) const { return FEntries.at(static_cast<std::size_t>(row)); }
  // Gives the entry of the row a new name (after the server renamed it).
  void RenameEntry(int row, const std::string& name);
  // The row of the entry with this name, or -1.
  int RowOf(const std::string& name) const;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  std::vector<TIdFTPListItem> FEntries;

  QVariant Text(const TIdFTPListItem& entry, int column) const;
  QVariant SortKey(const TIdFTPListItem& entry, int column) const;
};

// A size as people read it: "512 bytes", "1.5 KiB", "4.0 GiB".
QString ReadableSize(int64_t size);
// A listing time as the details view shows it ("2025-12-31 23:59"): turned
// into local time when the listing gave it in UTC.
QString ListingTimeText(int64_t seconds, bool isUtc);
