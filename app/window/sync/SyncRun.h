#pragma once
// One synchronize of a compared plan: the folders that the chosen copies go
// into are made first (on a session of its own), then the chosen copies and
// updates go into the window's transfer queue (they show in the Queue pane
// and use its connections), and once every one of them has ended the chosen
// deletes run, each file before its folder, exactly what the plan showed. A
// summary at the end says what was done and what failed. Nothing of it
// blocks the window's thread.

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

 signals:
  // After the summary was shown.
  void Ended();

 private:
  struct TPrepared {
    std::vector<std::pair<size_t, TIdQueueItem>> Items;
    std::vector<TIdSyncRunner::TFailure> Failures;
  };

  TDialogs& FDialogs;
  QWidget* FWindow;
  TQueueCommands& FQueue;
  TIdTransferSettings FSettings;
  const TJob FJob;
  std::unique_ptr<TSyncJob> FPart;
  // The queue's items of the run (by Id) and the plan's lines they stand for.
  std::map<int, size_t> FRunning;
  // Done per action (copy, update, delete) and what failed.
  std::array<int, 3> FDone{};
  QStringList FFailed;

  void MakeFolders();
  void Prepared(const TPrepared& prepared, const QString& error);
  void Told(const TIdQueueItem& item);
  void RunDeletes();
  void Note(const TIdSyncStep& step, const std::string& error);
  void Summarise(const QString& error);
};
