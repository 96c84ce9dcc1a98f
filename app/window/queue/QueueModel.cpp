/*
 * Keeps copies of the queue's items as table rows, with side tables that spare a search or a
 * recount: the row of each Id, the running sums, and the speeds of running items. Changes come in
 * through Update, which overwrites rows or appends them, or through Reset, which takes a whole new
 * list. Both bring rows, index, sums and speeds into line before they emit Changed, so a listener
 * can call Figures right away. The view reads the same rows through data.
 */
#include "window/queue/QueueModel.h"

#include "core/ByteText.h"
#include "core/TransferProgress.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <unordered_set>

namespace {

QString LocalText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// The remote path's last name; the local file's name when the remote path has none.
QString FileName(const TIdQueueItem& item) {
  const std::string_view remote(item.RemotePath);
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name. "/pub/a.txt" gives "a.txt"; "/pub/" gives an empty name, and the local one is used.
  const std::string_view name = remote.substr(remote.find_last_of('/') + 1);
  if (!name.empty())
    return DecodeBytes(name);
  return QFileInfo(LocalText(item.LocalPath)).fileName();
}

}  // namespace

TQueueModel::TQueueModel(QObject* parent) : QAbstractTableModel(parent) {}

void TQueueModel::Reset(const std::vector<TIdQueueItem>& items) {
  // With the same Ids only the order or the contents can differ, and Reorder keeps the view's
  // selection. A model reset makes the view drop it, so that is left for lists that gained or lost
  // items.
  if (SameIds(items)) {
    Reorder(items);
  } else {
    beginResetModel();
    FItems = items;
    IndexRows();
    endResetModel();
  }
  CountAll();
  std::unordered_set<int> ids;
  for (const TIdQueueItem& item : items)
    ids.insert(item.Id);
  // Measure below visits only the items in the new list, so the speeds of items that have gone
  // must be removed here or they would stay in the total rate.
  std::erase_if(FSpeeds, [&](const auto& speed) { return !ids.contains(speed.first); });
  for (const TIdQueueItem& item : items)
    Measure(item);
  emit Changed();
}

void TQueueModel::Update(const TIdQueueItem& item) {
  Update(std::vector<TIdQueueItem>{item});
}

void TQueueModel::Update(const std::vector<TIdQueueItem>& items) {
  // The row count before anything is added. Existing rows keep their numbers during the whole
  // update, and new ones start here. With 3 rows shown and changes for new Ids 7, 8 and 7 again,
  // rows 3 and 4 are added and Id 7 shows its later change.
  const int shown = rowCount();
  int first = shown;
  int last = -1;
  // New items, each once, with its latest change.
  std::vector<TIdQueueItem> added;
  std::unordered_map<int, std::size_t> addedAt;
  for (const TIdQueueItem& item : items) {
    const int row = RowOf(item.Id);
    if (row >= 0) {
      TIdQueueItem& old = FItems[static_cast<std::size_t>(row)];
      // The old values must be taken out of the sums before they are overwritten. When an
      // unfinished item goes from 200 to 500 bytes, the sum loses 200 and gains 500.
      Count(old, -1);
      old = item;
      Count(item, 1);
      first = std::min(first, row);
      last = std::max(last, row);
    } else if (const auto [at, fresh] = addedAt.try_emplace(item.Id, added.size()); fresh) {
      added.push_back(item);
    } else {
      added[at->second] = item;
    }
    Measure(item);
  }
  if (!added.empty()) {
    // Qt wants this call before the rows change, with the last new row included in the range,
    // hence the - 1.
    beginInsertRows(QModelIndex(), shown, shown + static_cast<int>(added.size()) - 1);
    for (TIdQueueItem& item : added) {
      // Must come before push_back: rowCount() is still the row that the item is about to take.
      FRows[item.Id] = rowCount();
      Count(item, 1);
      FItems.push_back(std::move(item));
    }
    endInsertRows();
  }
  // One signal spans the first to the last changed row, so unchanged rows between them are
  // repainted too. last is still -1 when only new rows came.
  if (last >= 0)
    emit dataChanged(index(first, 0), index(last, qcCount - 1));
  emit Changed();
}

int TQueueModel::IdAt(int row) const {
  const TIdQueueItem* item = ItemAt(row);
  return item ? item->Id : 0;
}

// The pointer leads into FItems and holds only until the model's next change.
const TIdQueueItem* TQueueModel::ItemAt(int row) const {
  if (row < 0 || row >= rowCount())
    return nullptr;
  return &FItems[static_cast<std::size_t>(row)];
}

TQueueModel::TFigures TQueueModel::Figures() const {
  TFigures figures = FSums;
  figures.Total = rowCount();
  // A rate of -1 means not measured yet and counts as 0. Only running items are in FSpeeds, so
  // this loop stays short in a long queue.
  for (const auto& [id, speed] : FSpeeds)
    figures.Rate += std::max(speed.Rate, 0.0);
  return figures;
}

// Taking an item away must use the same values with which it was added, or the sums drift. A
// finished item of 1000 bytes that moved 900 adds 1000 to Bytes; one of unknown size that moved
// 300 adds 300 to Bytes and nothing to Size, so Bytes can exceed Size.
void TQueueModel::Count(const TIdQueueItem& item, int sign) {
  FSums.Done += sign * int(item.State == TIdQueueState::qsDone);
  FSums.Failed += sign * int(item.State == TIdQueueState::qsFailed);
  FSums.Running += sign * int(item.State == TIdQueueState::qsRunning);
  const bool known = item.Size >= 0;
  // A finished file counts whole, even when it shrank on the way.
  FSums.Bytes += sign * (known && item.State == TIdQueueState::qsDone ? item.Size : item.Bytes);
  FSums.Size += sign * (known ? item.Size : 0);
}

void TQueueModel::CountAll() {
  FSums = {};
  for (const TIdQueueItem& item : FItems)
    Count(item, 1);
}

QString TQueueModel::StateText(TIdQueueState state) {
  switch (state) {
    case TIdQueueState::qsQueued:
      return QStringLiteral("Queued");
    case TIdQueueState::qsRunning:
      return QStringLiteral("Running");
    case TIdQueueState::qsPaused:
      return QStringLiteral("Paused");
    case TIdQueueState::qsDone:
      return QStringLiteral("Done");
    case TIdQueueState::qsFailed:
      return QStringLiteral("Failed");
    case TIdQueueState::qsCancelled:
      break;
  }
  return QStringLiteral("Cancelled");
}

QString TQueueModel::DirectionText(TIdQueueDirection direction) {
  return direction == TIdQueueDirection::qdUpload ? QStringLiteral("Upload")
                                                  : QStringLiteral("Download");
}

// The order of the tests matters: a finished item is 100 even when its size is unknown or 0, and
// the test for 0 keeps the division below from dividing by zero.
int TQueueModel::Percent(const TIdQueueItem& item) {
  if (item.State == TIdQueueState::qsDone)
    return 100;
  if (item.Size < 0)
    return -1;
  if (item.Size == 0)
    return 0;
  if (item.Bytes >= item.Size)
    return 100;
  // Past 2^63 / 100 bytes the product would overflow; a hundredth of the size cannot.
  if (item.Size > INT64_MAX / 100)
    return static_cast<int>(item.Bytes / (item.Size / 100));
  // Rounds down: 150 of 400 bytes gives 15000 / 400, shown as 37.
  return static_cast<int>(item.Bytes * 100 / item.Size);
}

int TQueueModel::rowCount(const QModelIndex& parent) const {
  // A table's cells have no children, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(FItems.size());
}

int TQueueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : qcCount;
}

QVariant TQueueModel::data(const QModelIndex& index, int role) const {
  const TIdQueueItem* item = ItemAt(index.row());
  if (!item)
    return {};
  switch (role) {
    case Qt::DisplayRole:
      return Text(*item, index.column());
    case Qt::ToolTipRole:
      return ToolTip(*item, index.column());
    case PercentRole:
      return Percent(*item);
    case Qt::TextAlignmentRole:
      if (index.column() == qcSize || index.column() == qcRate)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant TQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The titles must stay in the order of TColumn, because the section number picks them.
  static const char* const titles[] = {"Name", "Direction", "Size", "Progress", "Rate", "State", "Server"};
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= qcCount)
    return {};
  return QString::fromLatin1(titles[section]);
}

int TQueueModel::RowOf(int id) const {
  const auto found = FRows.find(id);
  return found == FRows.end() ? -1 : found->second;
}

void TQueueModel::IndexRows() {
  FRows.clear();
  FRows.reserve(FItems.size());
  for (std::size_t row = 0; row < FItems.size(); ++row)
    FRows[FItems[row].Id] = static_cast<int>(row);
}

// Equal length and each Id found together mean the same set, provided that no Id occurs twice in
// items.
bool TQueueModel::SameIds(const std::vector<TIdQueueItem>& items) const {
  if (items.size() != FItems.size())
    return false;
  return std::all_of(items.begin(), items.end(),
                     [this](const TIdQueueItem& item) { return RowOf(item.Id) >= 0; });
}

void TQueueModel::Reorder(const std::vector<TIdQueueItem>& items) {
  emit layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  // The Ids are noted before FItems is replaced, because a row number then stands for another
  // item. A selected cell of Id 9 in row 4 thus becomes the same column of row 0 when that item
  // moves to the top.
  std::vector<int> ids;
  for (const QModelIndex& old : before)
    ids.push_back(IdAt(old.row()));
  FItems = items;
  IndexRows();
  QModelIndexList after;
  for (std::size_t i = 0; i < ids.size(); ++i)
    after << index(RowOf(ids[i]), before[static_cast<qsizetype>(i)].column());
  changePersistentIndexList(before, after);
  emit layoutChanged();
  // The new list may carry changed values as well as a new order, so the whole table is announced
  // as changed.
  if (!FItems.empty())
    emit dataChanged(index(0, 0), index(rowCount() - 1, qcCount - 1));
}

void TQueueModel::Measure(const TIdQueueItem& item) {
  // A paused or ended item loses its measurement, so time spent waiting does not lower the rate
  // when it runs again.
  if (item.State != TIdQueueState::qsRunning) {
    FSpeeds.erase(item.Id);
    return;
  }
  const Clock::time_point now = Now();
  const TSpeed start{now, item.Bytes, -1};
  const auto [found, fresh] = FSpeeds.try_emplace(item.Id, start);
  TSpeed& speed = found->second;
  // A transfer that started over from the beginning starts a new measurement.
  if (fresh || item.Bytes < speed.BytesSince) {
    speed = start;
    return;
  }
  const std::chrono::duration<double> elapsed = now - speed.Since;
  // Inside the window the start point and the last rate stay as they are, so the bytes go on
  // adding up towards the next measurement.
  if (elapsed < RateWindow)
    return;
  // The average since the start point: 3,000,000 more bytes after 1.5 seconds give 2,000,000 a
  // second. The next measurement starts from here.
  speed = {now, item.Bytes, static_cast<double>(item.Bytes - speed.BytesSince) / elapsed.count()};
}

double TQueueModel::RateOf(const TIdQueueItem& item) const {
  const auto found = FSpeeds.find(item.Id);
  return found == FSpeeds.end() ? -1 : found->second.Rate;
}

QVariant TQueueModel::Text(const TIdQueueItem& item, int column) const {
  switch (column) {
    case qcName:
      return FileName(item);
    case qcDirection:
      return DirectionText(item.Direction);
    case qcSize:
      return item.Size >= 0 ? TTransferProgress::SizeText(static_cast<double>(item.Size))
                            : QString();
    case qcProgress: {
      const int percent = Percent(item);
      return percent >= 0 ? QString::number(percent) + QLatin1Char('%') : QString();
    }
    case qcRate: {
      // Negative while the first window still runs and for items that are not running; the cell is
      // then empty.
      const double rate = RateOf(item);
      return rate >= 0 ? TTransferProgress::SizeText(rate) + QStringLiteral("/s") : QString();
    }
    case qcState:
      return StateText(item.State);
    case qcServer:
      return DecodeBytes(item.Server);
    default:
      return {};
  }
}

QString TQueueModel::ToolTip(const TIdQueueItem& item, int column) const {
  if (column == qcName)
    return QStringLiteral("Remote: ") + DecodeBytes(item.RemotePath) + QStringLiteral("\nLocal: ") +
           LocalText(item.LocalPath);
  if (column != qcState || item.Error.empty())
    return {};
  // A queued item with an error waits to try again after a lost connection;
  // a done one's says what was not kept (its modification time).
  if (item.State == TIdQueueState::qsFailed || item.State == TIdQueueState::qsDone)
    return DecodeBytes(item.Error);
  if (item.State == TIdQueueState::qsQueued)
    return QStringLiteral("The last attempt failed: ") + DecodeBytes(item.Error);
  return {};
}
