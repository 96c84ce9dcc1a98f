/*
 * Gathers queue changes and passes them to the model in batches: Changed and Reordered record what
 * is pending and arm a single-shot timer, whose timeout runs Flush.
 */
#include "window/queue/QueueChanges.h"

#include "window/queue/QueueModel.h"

#include <QTimer>

#include <algorithm>
#include <utility>

TQueueChanges::TQueueChanges(TQueueModel& model, std::function<std::vector<TIdQueueItem>()> items,
                             QObject* parent)
    : QObject(parent), FModel(model), FItems(std::move(items)), FTimer(new QTimer(this)) {
  FTimer->setSingleShot(true);
  connect(FTimer, &QTimer::timeout, this, &TQueueChanges::Flush);
}

void TQueueChanges::Changed(const TIdQueueItem& item) {
  if (!FReordered) {
    // FHeldAt maps an item's id to its index in FHeld, so the two must be cleared together.
    const auto [at, fresh] = FHeldAt.try_emplace(item.Id, FHeld.size());
    if (fresh)
      FHeld.push_back(item);
    else
      FHeld[at->second] = item;
  }
  Schedule();
}

void TQueueChanges::Reordered() {
  // The items read then are at least as new as any change held now.
  FReordered = true;
  FHeld.clear();
  FHeldAt.clear();
  Schedule();
}

void TQueueChanges::Flush() {
  FTimer->stop();
  FSince.start();
  if (FReordered) {
    FReordered = false;
    FModel.Reset(FItems());
    return;
  }
  if (FHeld.empty())
    return;
  // Emptied before Update runs, so a change reported meanwhile starts a new batch.
  std::vector<TIdQueueItem> held;
  std::swap(held, FHeld);
  FHeldAt.clear();
  FModel.Update(held);
}

void TQueueChanges::Schedule() {
  if (FTimer->isActive())
    return;
  // With 30 ms since the last batch the timer waits 70; after 250, or before the first batch, it
  // waits 0.
  const auto since = std::chrono::milliseconds(FSince.isValid() ? FSince.elapsed() : Interval.count());
  FTimer->start(std::max(Interval - since, std::chrono::milliseconds(0)));
}
