/*
 * Wraps a transfer in the state that Cancel and the progress display depend on. RunBatch passes
 * its whole batch to Run as one transfer, so the start and end signals come once per batch while
 * OnFile restarts the figures for each file. The work reports then feed those figures through
 * WorkBegun, Worked and Settle, and FBatch tells Cancel which kind of transfer to stop.
 */
#include "session/TransferRunner.h"

#include "settings/SettingsStore.h"
#include "dialogs/ExistingFileQuestion.h"
#include "session/Session.h"

#include "IdFTP.h"

#include <QWidget>

#include <memory>

TTransferRunner::TTransferRunner(TSession& session, TDialogs& dialogs, QWidget* window)
    : QObject(window), FSession(session), Dialogs(dialogs), Window(window) {}

void TTransferRunner::Run(int64_t ASize, const std::function<void()>& ATransfer) {
  FTransferring = true;
  FTransferSize = ASize;
  FProgress.Start(ASize);
  emit ProgressChanged();
  emit TransferShown(true);
  try {
    ATransfer();
  } catch (...) {
    // The same ending as after success, since a throw would otherwise leave FTransferring set and
    // Cancel acting on a transfer that is over.
    emit TransferShown(false);
    FTransferring = false;
    FSession.TransferEnded();
    throw;
  }
  emit TransferShown(false);
  FTransferring = false;
  FSession.TransferEnded();
}

TIdBatchReport TTransferRunner::RunBatch(const std::function<TIdBatchReport(TIdFTPBatch&)>& ABatch) {
  FSession.ReturnToSession();
  const std::unique_ptr<TIdFTPBatch> walker = FSession.Sftp() ? std::make_unique<TIdFTPBatch>(FSession.Remote())
                                                              : std::make_unique<TIdFTPBatch>(FSession.Engine());
  TIdFTPBatch& batch = *walker;
  // Read at each batch: the file may have been edited since the start.
  const TAppSettings limits = TSettingsStore::Network();
  batch.MaxFolders = limits.BatchMaxFolders;
  batch.MaxFiles = limits.BatchMaxFiles;
  batch.MaxListingBytes = limits.BatchMaxListingBytes;
  TExistingFileQuestion question(Dialogs, true, Window);
  batch.OnExisting = [&question](const TIdExistingFile& file) { return question.Ask(file); };
  batch.OnFile = [this](const TIdBatchFile& file) {
    FExpectedSize = file.Size;
    FTransferSize = file.Size;
    FProgress.Start(file.Size);
    FBatchProgress.Start(file);
    emit ProgressChanged();
  };
  TIdBatchReport report;
  FBatchProgress = TBatchProgress();
  FBatch = &batch;
  try {
    // The size is -1 (unknown) only until OnFile gives that of the first file.
    Run(-1, [&] { report = ABatch(batch); });
  } catch (...) {
    // The batch is a local of this call, so the pointer is cleared on both ways out, before the
    // batch is destroyed.
    FBatch = nullptr;
    FBatchProgress = TBatchProgress();
    throw;
  }
  FBatch = nullptr;
  FBatchProgress = TBatchProgress();
  return report;
}

void TTransferRunner::Cancel() {
  if (!FTransferring)
    return;
  emit Cancelling();
  // The transfer ends with "Transfer aborted" once the server has answered.
  if (FBatch)
    FBatch->Cancel();
  else
    FSession.AbortTransfer();
}

void TTransferRunner::WorkBegun() {
  // The rate counts from the first byte, not from the wait for the connection.
  if (FTransferring)
    FProgress.Start(FTransferSize);
}

// With an expected size of 2048, a count of 512 gives "512 out of 2048". This text goes out at
// every report, while ProgressChanged waits for FProgress to agree.
void TTransferRunner::Worked(int64_t count) {
  FBatchProgress.Update(count);
  if (FTransferring && FProgress.Update(count))
    emit ProgressChanged();
  emit WorkText(QString::number(count) + QStringLiteral(" out of ") + QString::number(FExpectedSize));
}

void TTransferRunner::Settle() {
  if (FProgress.Settle())
    emit ProgressChanged();
}
