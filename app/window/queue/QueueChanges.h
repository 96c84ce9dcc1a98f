#pragma once
// The transfer queue's news on their way to the Queue pane's model, in
// batches: while files move, items change thousands of times a second (a
// folder hands over its files, each starts, progresses and ends), and a
// model that took each change at once would have the window redraw and
// recount for each. Each item's latest change is held, and what is held
// reaches the model at most every Interval, in one go; a reorder or a
// removal makes the next batch read the queue's items anew. The first
// change after a quiet spell goes out at once (on the next turn of the
// event loop), so a single command shows without delay.

#include "IdQueueItem.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <functional>
#include <unordered_map>
#include <vector>

class QTimer;
class TQueueModel;

class TQueueChanges : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds Interval{100};

  // `items` reads the queue's items in queue order, for a batch after a reorder.
  TQueueChanges(TQueueModel& model, std::function<std::vector<TIdQueueItem>()> items,
                QObject* parent = nullptr);

  // An item's change; only its latest one reaches the model.
  void Changed(const TIdQueueItem& item);
  // The order changed, items went, or the queue was replaced.
  void Reordered();
  // Hands what is held to the model now.
  void Flush();

 private:
  TQueueModel& FModel;
  std::function<std::vector<TIdQueueItem>()> FItems;
  // In the order in which the items first changed since the last batch.
  std::vector<TIdQueueItem> FHeld;
  std::unordered_map<int, std::size_t> FHeldAt;
  bool FReordered = false;
  QTimer* FTimer;
  // Since the last batch went out.
  QElapsedTimer FSince;

  void Schedule();
};
