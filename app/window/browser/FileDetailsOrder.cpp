/*
 * Orders and filters the model's rows without changing the model. lessThan decides by kind, then
 * by the sorted column's key, then by name, while filterAcceptsRow tests the name as displayed.
 * The source must be a TFileDetailsModel, because lessThan casts to it unchecked to reach the
 * entries.
 */
#include "window/browser/FileDetailsOrder.h"

#include "window/browser/FileDetailsModel.h"

#include "IdNaturalOrder.h"

namespace {

// Folders, then links (which may lead to folders), then files and the rest.
int KindRank(TIdFTPItemKind kind) {
  return kind == ikFolder ? 0 : kind == ikLink ? 1 : 2;
}

int CompareKeys(const QVariant& left, const QVariant& right) {
  // The left type decides for both, since the two keys come from the same column.
  if (left.typeId() == QMetaType::LongLong) {
    const qlonglong a = left.toLongLong();
    const qlonglong b = right.toLongLong();
    return a < b ? -1 : a > b ? 1 : 0;
  }
  const QByteArray a =
      left.typeId() == QMetaType::QByteArray ? left.toByteArray() : left.toString().toUtf8();
  const QByteArray b =
      right.typeId() == QMetaType::QByteArray ? right.toByteArray() : right.toString().toUtf8();
  return NaturalCompare(std::string_view(a.constData(), static_cast<std::size_t>(a.size())),
                        std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
}

}  // namespace

TFileDetailsOrder::TFileDetailsOrder(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(TFileDetailsModel::SortRole);
}

void TFileDetailsOrder::SetNamePattern(const QRegularExpression& pattern) {
  FPattern = pattern;
  invalidateFilter();
}

bool TFileDetailsOrder::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* model = static_cast<const TFileDetailsModel*>(sourceModel());
  const TIdFTPListItem& a = model->Entry(left.row());
  const TIdFTPListItem& b = model->Entry(right.row());
  const int rankA = KindRank(a.Kind);
  const int rankB = KindRank(b.Kind);
  if (rankA != rankB) {
    // The view reverses the whole order for a descending sort: folders stay first.
    const bool ascending = sortOrder() == Qt::AscendingOrder;
    // Descending, a folder (0) against a file (2) gives 0 > 2, false, so the file counts as less
    // and the reversed order puts the folder on top.
    return ascending ? rankA < rankB : rankA > rankB;
  }
  const int byColumn = CompareKeys(left.data(sortRole()), right.data(sortRole()));
  if (byColumn != 0)
    return byColumn < 0;
  // Two files of 512 bytes fall through to here, which keeps their order definite.
  return NaturalLess(a.Name, b.Name);
}

bool TFileDetailsOrder::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
  if (FPattern.pattern().isEmpty())
    return true;
  const QModelIndex name = sourceModel()->index(sourceRow, TFileDetailsModel::dcName);
  // A match anywhere in the name is enough; a pattern meant for the whole name must anchor itself.
  return FPattern.match(name.data(Qt::DisplayRole).toString()).hasMatch();
}
