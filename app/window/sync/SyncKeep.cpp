#include "window/sync/SyncKeep.h"

#include "core/ByteText.h"
#include "window/sync/SyncJob.h"

#include "IdFTPBatchNames.h"
#include "IdRemoteFileSystem.h"
#include "IdRemoteSession.h"
#include "IdSyncKeeper.h"
#include "IdSyncLocalWatch.h"
#include "IdTransferQueue.h"

#include <QScopeGuard>

#include <utility>

namespace {

QString StepText(const TIdSyncStep& step) {
  if (step.Path.empty())
    return QStringLiteral(".");
  return DecodeBytes(step.Path) + (step.Folder ? QStringLiteral("/") : QString());
}

}  // namespace

TSyncKeep::TSyncKeep(const TIdTransferSettings& settings, TJob job, QObject* parent)
    : QObject(parent) {
  Start(settings, job);
}

TSyncKeep::~TSyncKeep() = default;

void TSyncKeep::Start(const TIdTransferSettings& settings, const TJob& job) {
  auto keeper = std::make_shared<TIdSyncKeeper>(job.Options, job.RemoteRoot, job.LocalRoot);
  // The queue's and the reopened sessions' copy of the password, wiped when the thread lets go of
  // it.
  auto own = std::make_shared<const TIdTransferSettings>(settings);
  FJob = std::make_unique<TSyncJob>(
      this, settings,
      [this, keeper, own, job](TIdRemoteFileSystem& remote, const TSyncJob::TPost& post) {
        TIdTransferQueue queue(*own, job.Connections);
        // A second comparison finds the uploaded files equal to their sources.
        queue.KeepTimes = true;
        TIdSyncLocalWatch watch(job.LocalRoot, job.Options.Excludes);
        keeper->OpenSession = [own, stop = keeper->StopSignal()] {
          return IdOpenRemoteSession(*own, stop);
        };
        // The keeper may outlive the thread (Stop holds it): it keeps no password.
        const auto forget = qScopeGuard([&keeper] { keeper->OpenSession = nullptr; });
        keeper->OnStep = [this, post](const TIdSyncStep& step, const std::string& error) {
          post([this, step, error] { Note(step, error); });
        };
        keeper->OnBatchFailed = [this, post](const std::string& error) {
          post([this, failure = DecodeBytes(BatchNames::OneLine(error))] { NoteFailure(failure); });
        };
        // The watch was made after the synchronize: the first batch compares everything.
        keeper->Keep(remote, watch, queue, true);
      },
      [this](const QString& error) { Finish(error); });
  FJob->OnStop = [keeper] { keeper->Stop(); };
}

void TSyncKeep::Stop() {
  // The thread ends on its own; nothing more of it arrives.
  FJob.reset();
}

QString TSyncKeep::Summary() const {
  QString text = QStringLiteral("%1 file(s) uploaded, %2 deleted.").arg(FUploaded).arg(FDeleted);
  if (!FLatest.isEmpty())
    text += QStringLiteral("\nLatest: ") + FLatest;
  if (FFailed > 0)
    text += QStringLiteral("\nFailed: %1, the latest: ").arg(FFailed) + FLastFailure;
  return text;
}

void TSyncKeep::Note(const TIdSyncStep& step, const std::string& error) {
  if (!error.empty())
    return NoteFailure(StepText(step) + QStringLiteral(": ") +
                       DecodeBytes(BatchNames::OneLine(error)));
  if (step.Action == TIdSyncAction::saDelete)
    ++FDeleted;
  else
    ++FUploaded;
  FLatest = StepText(step);
  emit Told(Summary());
}

void TSyncKeep::NoteFailure(const QString& failure) {
  ++FFailed;
  FLastFailure = failure;
  emit Told(Summary());
}

void TSyncKeep::Finish(const QString& error) {
  FJob.reset();
  emit Ended(error.isEmpty() ? QStringLiteral("Keeping ended.") : error);
}
