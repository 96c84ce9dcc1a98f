#pragma once
// The transfer queue's items as the Queue pane's table, in queue order: the
// file's name, its direction, size, progress, rate, state and server, one
// row per item. The queue tells each change of an item (Update) and hands over all
// of them after a reorder or a removal (Reset); a reorder moves the rows
// with their items, so a selection follows them. The rate of a running item
// is measured here from its byte counts over time, on a clock tests set.
// A change costs the same however many items the queue holds: a row is
// found by its item's Id, and the whole queue's figures are kept as items
// change rather than counted anew.

#include "IdQueueItem.h"

#include <QAbstractTableModel>

#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

class TQueueModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;
  enum TColumn { qcName, qcDirection, qcSize, qcProgress, qcRate, qcState, qcServer, qcCount };
  // The progress column's share done in percent, -1 when it cannot be told.
  static constexpr int PercentRole = Qt::UserRole;
  // The shortest time over which a rate is measured: shorter ones jump about.
  static constexpr std::chrono::milliseconds RateWindow{1000};

  // The whole queue's figures; Size sums the sizes that are known.
  struct TFigures {
    int Total = 0, Done = 0, Failed = 0, Running = 0;
    int64_t Bytes = 0, Size = 0;
    double Rate = 0;
  };

  // The clock that times the rates; tests set their own.
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  explicit TQueueModel(QObject* parent = nullptr);

  // Shows these items instead, in this order (after a reorder or a removal).
  void Reset(const std::vector<TIdQueueItem>& items);
  // Shows the items' changes in their rows, in one go; an Id not shown yet
  // gets a new row after the last.
  void Update(const std::vector<TIdQueueItem>& items);
  void Update(const TIdQueueItem& item);
  // The Id of a row, 0 for a row that is not there.
  int IdAt(int row) const;
  // The item of a row, nullptr for a row that is not there.
  const TIdQueueItem* ItemAt(int row) const;
  // Counts nothing: kept as items change.
  TFigures Figures() const;

  static QString StateText(TIdQueueState state);
  static QString DirectionText(TIdQueueDirection direction);
  // The share of the item done in percent, -1 when its size is unknown.
  static int Percent(const TIdQueueItem& item);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 signals:
  // Some item changed, came or went: the figures may differ.
  void Changed();

 private:
  // Where a running item's rate is measured from, and the last rate measured.
  struct TSpeed {
    Clock::time_point Since;
    int64_t BytesSince = 0;
    double Rate = 0;
  };

  std::vector<TIdQueueItem> FItems;
  // The row of each item's Id.
  std::unordered_map<int, int> FRows;
  // Only running items have one.
  std::unordered_map<int, TSpeed> FSpeeds;
  // The figures of the items shown, but for Total and Rate.
  TFigures FSums;

  int RowOf(int id) const;
  void IndexRows();
  // Adds the item's share to FSums (sign 1), or takes it away (sign -1).
  void Count(const TIdQueueItem& item, int sign);
  void CountAll();
  bool SameIds(const std::vector<TIdQueueItem>& items) const;
  void Reorder(const std::vector<TIdQueueItem>& items);
  void Measure(const TIdQueueItem& item);
  double RateOf(const TIdQueueItem& item) const;
  QVariant Text(const TIdQueueItem& item, int column) const;
  QString ToolTip(const TIdQueueItem& item, int column) const;
};
