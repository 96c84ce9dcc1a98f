#include "window/sync/SyncRun.h"

#include "core/ByteText.h"
#include "dialogs/Dialogs.h"
#include "session/TransferQueue.h"
#include "window/queue/QueueCommands.h"
#include "window/sync/SyncJob.h"

#include "IdRemoteFileSystem.h"

#include <algorithm>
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

TSyncRun::TSyncRun(TDialogs& dialogs, QWidget* window, TQueueCommands& queue,
                   const TIdTransferSettings& settings, TJob job, QObject* parent)
    : QObject(parent),
      FDialogs(dialogs),
      FWindow(window),
      FQueue(queue),
      FSettings(settings),
      FJob(std::move(job)) {
  connect(&FQueue.Queue(), &TTransferQueue::ItemChanged, this, &TSyncRun::Told);
  MakeFolders();
}

TSyncRun::~TSyncRun() {
  FSettings.WipePasswords();
}

void TSyncRun::MakeFolders() {
  auto prepared = std::make_shared<TPrepared>();
  const TJob job = FJob;
  FPart = std::make_unique<TSyncJob>(
      this, FSettings,
      [job, prepared](TIdRemoteFileSystem& remote, const TSyncJob::TPost&) {
        TIdSyncRunner runner(job.Options, remote, job.RemoteRoot, job.LocalRoot);
        for (const auto& [step, item] : runner.PrepareTransfers(*job.Plan, job.Chosen))
          prepared->Items.emplace_back(static_cast<size_t>(step - job.Plan->Steps.data()), item);
        prepared->Failures = runner.Failures();
      },
      [this, prepared](const QString& error) { Prepared(*prepared, error); });
}

void TSyncRun::Prepared(const TPrepared& prepared, const QString& error) {
  for (const TIdSyncRunner::TFailure& failure : prepared.Failures)
    Note(failure.Step, failure.Error);
  if (!error.isEmpty())
    return Summarise(error);
  std::vector<TIdQueueItem> items;
  for (const auto& entry : prepared.Items)
    items.push_back(entry.second);
  try {
    const std::vector<int> ids = FQueue.QueueAsIs(items);
    for (size_t n = 0; n < ids.size(); ++n)
      FRunning.emplace(ids[n], prepared.Items[n].first);
  } catch (const std::exception& e) {
    return Summarise(QString::fromStdString(e.what()));
  }
  if (FRunning.empty())
    RunDeletes();
}

void TSyncRun::Told(const TIdQueueItem& item) {
  const auto running = FRunning.find(item.Id);
  if (running == FRunning.end() || !Settled(item.State) || item.State == TIdQueueState::qsPaused)
    return;
  const TIdSyncStep& step = FJob.Plan->Steps[running->second];
  FRunning.erase(running);
  if (item.State == TIdQueueState::qsDone)
    Note(step, {});
  else
    Note(step, item.Error.empty() ? std::string("Not done.") : item.Error);
  if (FRunning.empty())
    RunDeletes();
}

void TSyncRun::RunDeletes() {
  std::vector<size_t> deletes;
  for (size_t index : FJob.Chosen)
    if (IsDelete(FJob.Plan->Steps[index]))
      deletes.push_back(index);
  if (deletes.empty())
    return Summarise({});
  auto failures = std::make_shared<std::vector<TIdSyncRunner::TFailure>>();
  auto done = std::make_shared<std::vector<size_t>>();
  const TJob job = FJob;
  FPart = std::make_unique<TSyncJob>(
      this, FSettings,
      [job, deletes, failures, done](TIdRemoteFileSystem& remote, const TSyncJob::TPost&) {
        TIdSyncRunner runner(job.Options, remote, job.RemoteRoot, job.LocalRoot);
        runner.OnStep = [&](const TIdSyncStep& step, const std::string& error) {
          if (error.empty())
            done->push_back(static_cast<size_t>(&step - job.Plan->Steps.data()));
        };
        runner.RunDeletes(*job.Plan, deletes);
        *failures = runner.Failures();
      },
      [this, failures, done](const QString& error) {
        for (size_t index : *done)
          Note(FJob.Plan->Steps[index], {});
        for (const TIdSyncRunner::TFailure& failure : *failures)
          Note(failure.Step, failure.Error);
        Summarise(error);
      });
}

void TSyncRun::Note(const TIdSyncStep& step, const std::string& error) {
  if (error.empty())
    ++FDone[static_cast<size_t>(step.Action)];
  else
    FFailed << StepText(step) + QStringLiteral(": ") + DecodeBytes(error);
}

void TSyncRun::Summarise(const QString& error) {
  if (!error.isEmpty())
    FFailed << error;
  QString text = QStringLiteral("Synchronize: %1 copied, %2 updated, %3 deleted.")
                     .arg(FDone[0])
                     .arg(FDone[1])
                     .arg(FDone[2]);
  if (!FFailed.isEmpty())
    text += QStringLiteral("\nFailed:\n") + FFailed.join('\n');
  FSettings.WipePasswords();
  FDialogs.MessageBox(FWindow, QStringLiteral("Synchronize"), text,
                      FFailed.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                      QMessageBox::Ok);
  emit Ended();
}
