/*
 * Runs a folder batch on a thread that the constructor starts, over an FTP or SFTP session opened
 * for this walk alone. Run builds the engine, Walk wires the callbacks, opens the session and runs
 * the body, and the report then goes to the ended callback. Ask queues a question on another
 * thread and blocks the walk until it is answered or stopped. Stop works through an atomic flag,
 * the engine's stop signal and the locked question state.
 */
#include "session/FolderWalk.h"

#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatchNames.h"
#include "IdSFTP.h"
#include "IdStopSignal.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

TFolderWalk::TFolderWalk(const TIdTransferSettings& settings, bool keepTimes, const std::string& root, TBody body,
                         THandOver handOver, TEnded ended)
    : FStop(std::make_shared<TIdStopSignal>()) {
  // The lambda holds copies of settings and root, since the caller's references may be gone while
  // the thread still runs.
  FThread = std::thread([this, settings, keepTimes, root, body = std::move(body), handOver = std::move(handOver),
                         ended = std::move(ended)] { Run(settings, keepTimes, root, body, handOver, ended); });
}

TFolderWalk::~TFolderWalk() {
  Stop();
  FThread.join();
}

void TFolderWalk::Stop() {
  FStopped = true;
  FStop->Raise();
  // Run holds this lock while it calls ended, so Stop waits for a report that is being told and
  // none starts afterwards. The ended callback must not call Stop itself: the mutex is not
  // recursive.
  std::lock_guard lock(FQuestion->Lock);
  FQuestion->Stopped = true;
  FQuestion->Answered.notify_all();
}

TIdExistingAction TFolderWalk::Ask(QObject* context, std::function<TIdExistingAction()> question,
                                   const std::function<void(std::function<void()>)>& when) {
  const std::shared_ptr<TQuestion> shared = FQuestion;
  std::unique_lock lock(shared->Lock);
  if (shared->Stopped)
    return TIdExistingAction::eaSkip;
  // The number ties an answer to its question: if question 1 runs late, when Asked is already 2,
  // it finds 2 != 1 and returns.
  const uint64_t asked = ++shared->Asked;
  shared->Answer.reset();
  // An answer to an earlier question is no answer to this one.
  std::function<void()> ask = [shared, asked, question = std::move(question)] {
    {
      // Stopped while it waited to be asked: nobody waits for the answer.
      std::lock_guard stoppedLock(shared->Lock);
      if (shared->Stopped || shared->Asked != asked)
        return;
    }
    // Asked without the lock, so that Stop can release the walk while the question is still open.
    const TIdExistingAction answer = question();
    std::lock_guard answerLock(shared->Lock);
    if (shared->Asked != asked)
      return;
    shared->Answer = answer;
    shared->Answered.notify_all();
  };
  // Dropped with the context.
  QMetaObject::invokeMethod(
      context, [ask = std::move(ask), when] { when ? when(ask) : ask(); }, Qt::QueuedConnection);
  shared->Answered.wait(lock, [&] { return shared->Stopped || shared->Answer; });
  return shared->Stopped ? TIdExistingAction::eaSkip : *shared->Answer;
}

void TFolderWalk::Run(const TIdTransferSettings& settings, bool keepTimes, const std::string& root,
                      const TBody& body, const THandOver& handOver, const TEnded& ended) {
  TIdBatchReport report;
  try {
    if (settings.Sftp) {
      TIdSFTP sftp;
      settings.ApplyTo(sftp);
      sftp.SetStopSignal(FStop);
      TIdFTPBatch batch(sftp);
      Walk(batch, sftp, [&sftp] { sftp.Connect(); }, keepTimes, root, body, handOver, report);
      sftp.CloseSession();
    } else {
      TIdFTP ftp;
      settings.ApplyTo(ftp);
      ftp.SetStopSignal(FStop);
      TIdFTPBatch batch(ftp);
      Walk(batch, ftp, [&ftp] { ftp.OpenSession(true, -1); }, keepTimes, root, body, handOver, report);
      ftp.CloseSession();
    }
  } catch (const std::exception& e) {
    report.Problems.push_back({root, BatchNames::OneLine(e.what())});
  }
  // Told only while the walk's owner still waits for it (Stop takes this lock).
  std::lock_guard lock(FQuestion->Lock);
  if (!FQuestion->Stopped)
    ended(report);
}

void TFolderWalk::Walk(TIdFTPBatch& batch, TIdComponent& engine, const std::function<void()>& open, bool keepTimes,
                       const std::string& root, const TBody& body, const THandOver& handOver,
                       TIdBatchReport& report) {
  batch.KeepTimes = keepTimes;
  engine.OnWork = [this, &batch](TIdComponent*, TWorkMode, int64_t) {
    if (FStopped)
      batch.Cancel();
  };
  batch.OnHandOver = [this, &batch, &handOver](const TIdBatchHandOver& file) {
    if (FStopped)
      batch.Cancel();
    else
      handOver(*this, file);
  };
  // Outside the try: a failed open goes on to Run, which reports it under root.
  open();
  try {
    report = body(batch);
  } catch (const std::exception& e) {
    // The body returned nothing, so the report gathered so far comes from the batch and the error
    // is added to it.
    report = batch.Report();
    report.Problems.push_back({root, BatchNames::OneLine(e.what())});
  }
}
