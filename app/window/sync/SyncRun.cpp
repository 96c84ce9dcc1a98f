/*
 * Takes a plan's chosen steps through three stages, driven from the window's thread: MakeFolders,
 * whose result reaches Prepared; the queued transfers, which Told and Reread settle one by one;
 * and RunDeletes, started once FRunning is empty. The folder and delete stages work in a TSyncJob
 * held in FPart, while the transfers are tracked in FRunning, which is how Stop tells what it has
 * to end. Steps are passed between the stages as indexes into the plan. Summarise closes the run,
 * and FEnded keeps it to one report.
 */
#include "window/sync/SyncRun.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "session/TransferQueue.h"
#include "window/queue/QueueCommands.h"
#include "window/sync/SyncJob.h"

#include "IdRemoteFileSystem.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

namespace {

bool IsDelete(const TIdSyncStep& step) {
  return step.Action == TIdSyncAction::saDelete;
}

QString StepText(const TIdSyncStep& step) {
  if (step.Path.empty())
    return QStringLiteral(".");
  return DecodeBytes(step.Path) + (step.Folder ? QStringLiteral("/") : QString());
}

}  // namespace

// What the deletes' thread has done so far, shared with it: the plan's
// lines that have ended (and why one failed), and its runner while it
// runs, so that a stop ends it between two deletes (a local delete watches
// no stop signal).
struct TSyncRun::TDeletes {
  std::mutex Lock;
  std::vector<std::pair<size_t, std::string>> Ended;
  TIdSyncRunner* Runner = nullptr;
  bool Stopped = false;
};

TSyncRun::TSyncRun(TDialogs& dialogs, QWidget* window, TQueueCommands& queue,
                   const TIdTransferSettings& settings, TJob job, QObject* parent)
    : QObject(parent),
      FDialogs(dialogs),
      FWindow(window),
      FQueue(queue),
      FSettings(settings),
      FJob(std::move(job)) {
  connect(&FQueue.Queue(), &TTransferQueue::ItemChanged, this, &TSyncRun::Told);
  connect(&FQueue.Queue(), &TTransferQueue::ItemsReordered, this, &TSyncRun::Reread);
  MakeFolders();
}

TSyncRun::~TSyncRun() {
  FSettings.WipePasswords();
}

void TSyncRun::Stop() {
  if (FStopped || FEnded)
    return;
  FStopped = true;
  if (FPart) {
    // Nothing more of it arrives: what it has done by now is all it did.
    const bool deleting = FDeletes != nullptr;
    FPart.reset();
    // With five deletes chosen and two ended, failed ones included, three are not done. In the
    // folder stage nothing has been queued yet, so all the chosen lines count.
    FNotDone = deleting ? static_cast<int>(ChosenDeletes() - TakeDeletes())
                        : static_cast<int>(FJob.Chosen.size());
    return Summarise({});
  }
  // The ids are copied first because a Cancel that reports at once would lead through Told to
  // Settle, which erases from FRunning.
  std::vector<int> ids;
  for (const auto& running : FRunning)
    ids.push_back(running.first);
  // Their ends arrive as the queue tells them (Told); the summary waits for them.
  for (int id : ids)
    FQueue.Queue().Cancel(id);
  // If the last item settled during the loop, the summary has been given already and Summarise
  // returns at once.
  if (FRunning.empty())
    Summarise({});
}

void TSyncRun::MakeFolders() {
  auto prepared = std::make_shared<TPrepared>();
  // The thread gets its own copy, whose shared pointer keeps the plan alive even if the run is
  // destroyed meanwhile.
  const TJob job = FJob;
  FPart = std::make_unique<TSyncJob>(
      this, FSettings,
      [job, prepared](TIdRemoteFileSystem& remote, const TSyncJob::TPost&) {
        TIdSyncRunner runner(job.Options, remote, job.RemoteRoot, job.LocalRoot);
        // Each step points into the plan's own array, so the subtraction gives its index: the
        // third step gives 2.
        for (const auto& [step, item] : runner.PrepareTransfers(*job.Plan, job.Chosen))
          prepared->Items.emplace_back(static_cast<size_t>(step - job.Plan->Steps.data()), item);
        prepared->Failures = runner.Failures();
      },
      [this, prepared](const QString& error) { Prepared(*prepared, error); });
}

void TSyncRun::Prepared(const TPrepared& prepared, const QString& error) {
  FPart.reset();
  for (const TIdSyncRunner::TFailure& failure : prepared.Failures)
    Note(failure.Step, failure.Error);
  if (!error.isEmpty())
    return Summarise(error);
  std::vector<TIdQueueItem> items;
  for (const auto& entry : prepared.Items)
    items.push_back(entry.second);
  try {
    // For the server compared, whatever the browsing session is connected to now.
    const std::vector<int> ids = FQueue.QueueAsIs(FSettings, items);
    // Relies on the ids coming back in the order of the items, so that ids[n] belongs to
    // prepared.Items[n].
    for (size_t n = 0; n < ids.size(); ++n)
      FRunning.emplace(ids[n], prepared.Items[n].first);
  } catch (const std::exception& e) {
    return Summarise(QString::fromStdString(e.what()));
  }
  // With nothing queued, as when only deletes were chosen, no Settle would come to start the
  // deletes.
  if (FRunning.empty())
    RunDeletes();
}

void TSyncRun::Told(const TIdQueueItem& item) {
  const auto running = FRunning.find(item.Id);
  // Items that are not the run's are passed over. A paused one stays in FRunning and so holds the
  // deletes back until it ends.
  if (FEnded || running == FRunning.end() || !Settled(item.State) ||
      item.State == TIdQueueState::qsPaused)
    return;
  if (item.State == TIdQueueState::qsDone && !item.Error.empty())
    FRemarks << StepText(FJob.Plan->Steps[running->second]) + QStringLiteral(": ") +
                    DecodeBytes(item.Error);
  std::string error;
  if (item.State != TIdQueueState::qsDone)
    error = item.Error.empty() ? std::string("Not done.") : item.Error;
  Settle(running, error, item.State == TIdQueueState::qsCancelled);
}

void TSyncRun::Reread() {
  if (FEnded || FRunning.empty())
    return;
  std::set<int> queued;
  for (const TIdQueueItem& item : FQueue.Queue().Items())
    queued.insert(item.Id);
  for (auto running = FRunning.begin(); running != FRunning.end();) {
    // Settle erases this entry, so its successor is taken first; erasing from a std::map leaves
    // other iterators valid.
    const auto next = std::next(running);
    if (!queued.count(running->first))
      Settle(running, "Taken out of the queue.", true);
    running = next;
  }
}

// A cancelled item counts as not done after Stop, but as a failure without it. The last item to
// settle starts the deletes, even if some copies failed; after Stop it adds the chosen deletes to
// the count of lines not done and sums up instead.
void TSyncRun::Settle(std::map<int, size_t>::iterator running, const std::string& error,
                      bool cancelled) {
  const TIdSyncStep& step = FJob.Plan->Steps[running->second];
  FRunning.erase(running);
  if (FStopped && cancelled)
    ++FNotDone;
  else
    Note(step, error);
  if (!FRunning.empty())
    return;
  if (!FStopped)
    return RunDeletes();
  FNotDone += static_cast<int>(ChosenDeletes());
  Summarise({});
}

size_t TSyncRun::ChosenDeletes() const {
  return static_cast<size_t>(std::count_if(FJob.Chosen.begin(), FJob.Chosen.end(), [this](size_t index) {
    return IsDelete(FJob.Plan->Steps[index]);
  }));
}

void TSyncRun::RunDeletes() {
  std::vector<size_t> deletes;
  for (size_t index : FJob.Chosen)
    if (IsDelete(FJob.Plan->Steps[index]))
      deletes.push_back(index);
  if (deletes.empty())
    return Summarise({});
  auto record = std::make_shared<TDeletes>();
  FDeletes = record;
  const TJob job = FJob;
  FPart = std::make_unique<TSyncJob>(
      this, FSettings,
      [job, deletes, record](TIdRemoteFileSystem& remote, const TSyncJob::TPost&) {
        TIdSyncRunner runner(job.Options, remote, job.RemoteRoot, job.LocalRoot);
        const std::vector<TIdSyncStep>& steps = job.Plan->Steps;
        runner.OnStep = [&steps, &record](const TIdSyncStep& step, const std::string& error) {
          // The deletes' steps are the plan's own.
          if (std::less<>()(&step, steps.data()) || !std::less<>()(&step, steps.data() + steps.size()))
            return;
          std::lock_guard lock(record->Lock);
          record->Ended.emplace_back(static_cast<size_t>(&step - steps.data()), error);
        };
        {
          std::lock_guard lock(record->Lock);
          // A stop that came before the runner was registered had nothing to cancel, so it is
          // caught here.
          if (record->Stopped)
            return;
          record->Runner = &runner;
        }
        // The runner goes with this scope: a stop must not reach it after that.
        const std::shared_ptr<void> forget(nullptr, [&record](void*) {
          std::lock_guard lock(record->Lock);
          record->Runner = nullptr;
        });
        runner.RunDeletes(*job.Plan, deletes);
      },
      [this](const QString& error) {
        // Destroying the job calls Stop and with it OnStop, which finds no runner because the body
        // is over by now.
        FPart.reset();
        TakeDeletes();
        Summarise(error);
      });
  FPart->OnStop = [record] {
    // Cancel is called under the lock that the thread needs to clear Runner, so the runner cannot
    // go away during the call.
    std::lock_guard lock(record->Lock);
    record->Stopped = true;
    if (record->Runner)
      record->Runner->Cancel();
  };
}

size_t TSyncRun::TakeDeletes() {
  if (!FDeletes)
    return 0;
  std::vector<std::pair<size_t, std::string>> ended;
  {
    // After a stop the thread may still be adding entries, hence the copy under the lock. Dropping
    // FDeletes afterwards makes a second call return 0 instead of noting the same steps twice.
    std::lock_guard lock(FDeletes->Lock);
    ended = FDeletes->Ended;
  }
  FDeletes.reset();
  for (const auto& [index, error] : ended)
    Note(FJob.Plan->Steps[index], error);
  return ended.size();
}

// The action's number serves as the index into FDone, so it must stay within 0 to 2, in the order
// that Summarise prints.
void TSyncRun::Note(const TIdSyncStep& step, const std::string& error) {
  if (error.empty())
    ++FDone[static_cast<size_t>(step.Action)];
  else
    FFailed << StepText(step) + QStringLiteral(": ") + DecodeBytes(error);
}

void TSyncRun::Summarise(const QString& error) {
  if (FEnded)
    return;
  // Set before the message box is shown, so that queue signals arriving while it is open change
  // nothing.
  FEnded = true;
  if (!error.isEmpty())
    FFailed << error;
  QString text = FStopped
                     ? QStringLiteral("Synchronize stopped: %1 copied, %2 updated, %3 deleted; %4 not done.")
                     : QStringLiteral("Synchronize: %1 copied, %2 updated, %3 deleted.");
  // Each arg fills the lowest marker left, so after these three only %4 remains, for FNotDone.
  text = text.arg(FDone[0]).arg(FDone[1]).arg(FDone[2]);
  if (FStopped)
    text = text.arg(FNotDone);
  if (!FFailed.isEmpty())
    text += QStringLiteral("\nFailed:\n") + FFailed.join('\n');
  if (!FRemarks.isEmpty())
    text += QStringLiteral("\nRemarks:\n") + FRemarks.join('\n');
  FSettings.WipePasswords();
  FDialogs.MessageBox(FWindow, QStringLiteral("Synchronize"), text,
                      FFailed.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                      QMessageBox::Ok);
  emit Ended(FStopped);
}
