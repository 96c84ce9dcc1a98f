#pragma once
// One synchronize of a compared plan: the folders that the chosen copies go
// into are made first (on a session of its own), then the chosen copies and
// updates go into the window's transfer queue (they show in the Queue pane
// and use its connections), and once every one of them has ended the chosen
// deletes run, each file before its folder, exactly what the plan showed. A
// summary at the end says what was done and what failed. Stop ends it
// early: the summary then says so and what was done before. The run goes
// on whatever the browsing session connects to meanwhile, as the queue's
// items do. Nothing of it blocks the window's thread.

#include "IdQueueItem.h"
#include "IdSyncPlan.h"
#include "IdSyncRunner.h"
#include "IdTransferSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TDialogs;
class TQueueCommands;
class TSyncJob;

class TSyncRun : public QObject {
  Q_OBJECT

 public:
  // What a run carries out: the plan, the lines chosen (their indexes in
  // it), and where (as the comparison was made).
  struct TJob {
    std::shared_ptr<const TIdSyncPlan> Plan;
    std::vector<size_t> Chosen;
    TIdSyncOptions Options;
    std::string RemoteRoot;
    std::string LocalRoot;
  };

  // Starts at once with a copy of the session's settings (wiped when the run has ended).
  TSyncRun(TDialogs& dialogs, QWidget* window, TQueueCommands& queue,
           const TIdTransferSettings& settings, TJob job, QObject* parent);
  ~TSyncRun() override;

  // Cancels the run's queue items that have not ended (none other), runs
  // no delete any more and stops a part that talks to the server; returns
  // at once. The summary follows once the cancelled items have told their
  // end (at once when none runs).
  void Stop();

 signals:
  // After the summary was shown; `stopped`: Stop ended it.
  void Ended(bool stopped);

 private:
  struct TPrepared {
    std::vector<std::pair<size_t, TIdQueueItem>> Items;
    std::vector<TIdSyncRunner::TFailure> Failures;
  };
  struct TDeletes;

  TDialogs& FDialogs;
  QWidget* FWindow;
  TQueueCommands& FQueue;
  TIdTransferSettings FSettings;
  const TJob FJob;
  // The part that talks to the server while it runs (folders, deletes).
  std::unique_ptr<TSyncJob> FPart;
  // What the running deletes have done so far.
  std::shared_ptr<TDeletes> FDeletes;
  // The queue's items of the run (by Id) and the plan's lines they stand for.
  std::map<int, size_t> FRunning;
  // Done per action (copy, update, delete) and what failed.
  std::array<int, 3> FDone{};
  QStringList FFailed;
  // Copies done with a remark of the queue's (a time not kept...).
  QStringList FRemarks;
  // Since Stop: the chosen lines that were not done and did not fail.
  bool FStopped = false;
  int FNotDone = 0;
  bool FEnded = false;

  void MakeFolders();
  void Prepared(const TPrepared& prepared, const QString& error);
  void Told(const TIdQueueItem& item);
  // An item taken out of the queue tells no end: it counts as not done.
  void Reread();
  void Settle(std::map<int, size_t>::iterator running, const std::string& error, bool cancelled);
  void RunDeletes();
  // The deletes' steps that have ended, taken once; returns how many.
  size_t TakeDeletes();
  size_t ChosenDeletes() const;
  void Note(const TIdSyncStep& step, const std::string& error);
  void Summarise(const QString& error);
};
