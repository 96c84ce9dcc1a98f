/*
 * Stacks the model, the sorting and filtering proxy and the tree view, and offers entries instead
 * of indexes to its callers. View rows are proxy rows and differ from model rows once sorted or
 * filtered, so reads by view row go through EntryAt. The entry lists are copies and outlast the
 * next listing.
 */
#include "window/browser/FileDetailsView.h"

#include "window/CommandGate.h"
#include "window/browser/FileDetailsModel.h"
#include "window/browser/FileDetailsOrder.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>

TFileDetailsView::TFileDetailsView(QWidget* parent, TCommandGate& gate) : QObject(parent) {
  FModel = new TFileDetailsModel(this);
  FOrder = new TFileDetailsOrder(this);
  FOrder->setSourceModel(FModel);
  tvFiles = new QTreeView(parent);
  tvFiles->setObjectName(QStringLiteral("tvFiles"));
  tvFiles->setModel(FOrder);
  tvFiles->setRootIsDecorated(false);
  tvFiles->setUniformRowHeights(true);
  tvFiles->setAllColumnsShowFocus(true);
  tvFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  tvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  tvFiles->setSortingEnabled(true);
  // Sets the starting order; later clicks on a header change it.
  tvFiles->sortByColumn(TFileDetailsModel::dcName, Qt::AscendingOrder);
  tvFiles->header()->setSectionsClickable(true);
  tvFiles->header()->setSortIndicatorShown(true);
  gate.Guard(tvFiles);
}

void TFileDetailsView::SetEntries(std::vector<TIdFTPListItem> entries) {
  FModel->SetEntries(std::move(entries));
}

void TFileDetailsView::Clear() {
  FModel->SetEntries({});
}

const TIdFTPListItem& TFileDetailsView::EntryAt(int viewRow) const {
  // If the model holds "b" then "a", view row 0 maps to model row 1. A row outside the view maps
  // to -1, for which Entry throws.
  return FModel->Entry(FOrder->mapToSource(FOrder->index(viewRow, 0)).row());
}

std::vector<TIdFTPListItem> TFileDetailsView::ShownEntries() const {
  std::vector<TIdFTPListItem> entries;
  for (int row = 0; row < FOrder->rowCount(); ++row)
    entries.push_back(EntryAt(row));
  return entries;
}

std::vector<TIdFTPListItem> TFileDetailsView::SelectedEntries() const {
  std::vector<int> rows;
  for (const QModelIndex& index : tvFiles->selectionModel()->selectedRows())
    rows.push_back(index.row());
  // The selection model promises no order, so sorting the row numbers gives top to bottom as
  // shown.
  std::sort(rows.begin(), rows.end());
  std::vector<TIdFTPListItem> entries;
  for (int row : rows)
    entries.push_back(EntryAt(row));
  return entries;
}

bool TFileDetailsView::CurrentEntry(TIdFTPListItem& entry) const {
  const QModelIndexList selected = tvFiles->selectionModel()->selectedRows();
  if (selected.isEmpty())
    return false;
  const QModelIndex current = tvFiles->currentIndex();
  // The current row can be unselected, for instance after a Ctrl+click that deselects it; then the
  // first row that the selection reports is used instead.
  const bool focused = current.isValid() && tvFiles->selectionModel()->isRowSelected(current.row());
  entry = EntryAt(focused ? current.row() : selected.constFirst().row());
  return true;
}

bool TFileDetailsView::RenameEntry(const std::string& name, const std::string& newName) {
  const int row = FModel->RowOf(name);
  if (row < 0)
    return false;
  FModel->RenameEntry(row, newName);
  // The new name may belong elsewhere in the order or no longer pass the filter, so both are
  // worked out again.
  FOrder->invalidate();
  return true;
}

bool TFileDetailsView::SelectEntry(const std::string& name) {
  const int row = FModel->RowOf(name);
  // An entry that the filter hides has no proxy index, so it returns false just like a missing
  // one.
  const QModelIndex index = row < 0 ? QModelIndex() : FOrder->mapFromSource(FModel->index(row, 0));
  if (!index.isValid())
    return false;
  // Makes the row both current and the only selection, so CurrentEntry then returns this entry.
  tvFiles->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

void TFileDetailsView::SetNamePattern(const QRegularExpression& pattern) {
  FOrder->SetNamePattern(pattern);
}
