/*
 * Runs a body on a thread of its own over a freshly opened remote session and hands its calls back
 * to the context's thread. Run is static and holds shared state and copies, not the job object, so
 * it can go on after the job is destroyed. One flag under a mutex decides what still gets through:
 * Stop sets it, and Post tests it before queueing and again on arrival.
 */
#include "window/sync/SyncJob.h"


#include "IdFTPBatchNames.h"
#include "IdRemoteSession.h"
#include "IdReaper.h"
#include "IdRemoteFileSystem.h"
#include "IdStopSignal.h"

#include <QMetaObject>
#include <QObject>

#include <exception>
#include <utility>

TSyncJob::TSyncJob(QObject* context, const TIdTransferSettings& settings, TBody body, TEnded ended)
    : FShared(std::make_shared<TShared>()), FStop(std::make_shared<TIdStopSignal>()) {
  FShared->Context = context;
  FThread = std::make_shared<std::thread>(
      [shared = FShared, stop = FStop, settings = TIdTransferSettings(settings),
       body = std::move(body),
       ended = std::move(ended)]() mutable { Run(shared, stop, settings, body, ended); });
}

TSyncJob::~TSyncJob() {
  Stop();
  TIdReaper::Collect(std::function<void()>([thread = FThread] { thread->join(); }));
}

void TSyncJob::Stop() {
  {
    std::lock_guard lock(FShared->Lock);
    if (FShared->Stopped)
      return;
    FShared->Stopped = true;
  }
  // Called outside the lock and before the signal is raised. The flag is already set, so a second
  // Stop, such as the destructor's, returns above.
  if (OnStop)
    OnStop();
  FStop->Raise();
}

std::shared_ptr<TIdStopSignal> TSyncJob::StopSignal() const {
  return FStop;
}

void TSyncJob::Post(const std::shared_ptr<TShared>& shared, std::function<void()> call) {
  // Held through the queueing: once Stop has set the flag, the thread no longer touches Context.
  std::lock_guard lock(shared->Lock);
  if (shared->Stopped)
    return;
  // Checked again where it arrives: a stop may come between.
  QMetaObject::invokeMethod(
      shared->Context,
      [shared, call = std::move(call)] {
        bool stopped = false;
        {
          std::lock_guard lock(shared->Lock);
          stopped = shared->Stopped;
        }
        if (!stopped)
          call();
      },
      Qt::QueuedConnection);
}

void TSyncJob::Run(const std::shared_ptr<TShared>& shared,
                   const std::shared_ptr<TIdStopSignal>& stop, TIdTransferSettings& settings,
                   const TBody& body, const TEnded& ended) {
  const TPost post = [shared](std::function<void()> call) { Post(shared, std::move(call)); };
  QString error;
  try {
    std::unique_ptr<TIdRemoteFileSystem> remote = IdOpenRemoteSession(settings, stop);
    body(*remote, post);
  } catch (const std::exception& e) {
    error = QString::fromStdString(BatchNames::OneLine(e.what()));
  }
  settings.WipePasswords();
  post([ended, error] { ended(error); });
}
