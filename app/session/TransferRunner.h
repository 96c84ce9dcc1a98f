#pragma once
// Runs one transfer, or one batch of them, so that Cancel can stop it while
// it runs and its progress can be shown: it owns the running transfer's
// figures and the size that the progress texts count against.

#include "core/BatchProgress.h"
#include "core/TransferProgress.h"

#include "IdFTPBatch.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;
class TDialogs;
class TSession;

class TTransferRunner : public QObject {
  Q_OBJECT

 public:
  // Asks about existing files through the dialogs, over the window.
  TTransferRunner(TSession& session, TDialogs& dialogs, QWidget* window);

  // Runs one engine transfer of ASize bytes (negative: unknown) with Cancel
  // enabled and the progress shown; both end with it, however it ends.
  void Run(int64_t ASize, const std::function<void()>& ATransfer);
  // Runs a batch as one transfer: Cancel stays enabled from its first file
  // to its last, the question about existing files is asked, the progress
  // shows the batch's figures too. Throws what the batch throws.
  TIdBatchReport RunBatch(const std::function<TIdBatchReport(TIdFTPBatch&)>& ABatch);
  // Cancel: stops the running transfer (the engine sends ABOR) and keeps the
  // session; does nothing when no transfer runs.
  void Cancel();
  // Whether a listing, download or upload is running (Cancel applies).
  bool Transferring() const { return FTransferring; }

  // The size that "N out of SIZE" counts against: the last size query's.
  int64_t& ExpectedSize() { return FExpectedSize; }
  // The figures of the progress display; tests set its clock.
  TTransferProgress& Progress() { return FProgress; }
  const TTransferProgress& Progress() const { return FProgress; }
  const TBatchProgress& BatchProgress() const { return FBatchProgress; }

  // The engine's work reports.
  void WorkBegun();
  void Worked(int64_t count);
  // The redraw interval passed: draws what the rate limit held back.
  void Settle();

 signals:
  // A transfer starts (true) or ends (false).
  void TransferShown(bool shown);
  // The figures changed enough to be drawn again.
  void ProgressChanged();
  // The progress text for panel 0: "N out of SIZE".
  void WorkText(const QString& text);
  // The person cancelled the running transfer.
  void Cancelling();

 private:
  TSession& FSession;
  TDialogs& Dialogs;
  QWidget* Window;
  int64_t FExpectedSize = 0;
  TTransferProgress FProgress;
  bool FTransferring = false;
  // The size of the running transfer, negative when unknown.
  int64_t FTransferSize = -1;
  // The running batch's figures (empty between batches).
  TBatchProgress FBatchProgress;
  // The running batch, which Cancel stops as a whole; null between batches.
  TIdFTPBatch* FBatch = nullptr;
};
