#pragma once
// The window's "Synchronize...": in the tree's menu (the node's folder), the
// file list's (the selected folder, else the folder shown) and the File menu
// (the folder shown, after Exit), enabled only while connected. It opens the Synchronize
// dialog (TfmSynchronize) on that remote folder with the local folder last
// used with the server. "Compare" plans on a thread of its own (TSyncJob),
// its progress told to the dialog, and "Cancel" stops it at once;
// "Synchronize" hands the checked lines to a TSyncRun, which goes on after
// the dialog is closed; "Stop" (the same button while it runs) ends it.
// "Keep the remote folder up to date" goes on after that synchronize
// (TSyncKeep) until its Stop, the dialog is closed or the session is closed.

#include "window/CommandContext.h"

#include "IdSyncPlan.h"
#include "IdTransferSettings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <string>

class QAction;
class TIdSyncPlanner;
class TQueueCommands;
class TSyncJob;
class TSyncKeep;
class TSyncRun;
class TWindowActions;
class TfmSynchronize;

class TSyncCommands : public QObject {
  Q_OBJECT

 public:
  TSyncCommands(const TCommandContext& context, TWindowActions& actions, TQueueCommands& queue);
  ~TSyncCommands() override;

  // "Synchronize..." in the File menu, the file list's menu and the tree's menu.
  QAction* mnSynchronize;
  QAction* mnSyncListed;
  QAction* mnSyncFolder;

  // Opens the dialog on the server folder ARemoteDir (a command: it returns
  // when the dialog is closed; a synchronize started in it goes on).
  void Synchronize(const std::string& ARemoteDir);
  TfmSynchronize& Dialog() const { return *fmSynchronize; }
  // Whether a comparison runs.
  bool Comparing() const { return FComparison != nullptr; }
  // Whether the remote folder is kept up to date.
  bool Keeping() const { return FKeep != nullptr; }

 private:
  const TCommandContext C;
  TQueueCommands& FQueue;
  TfmSynchronize* fmSynchronize;
  std::string FRemoteDir;
  // The server the dialog was opened for ("scheme://user@host:port").
  QByteArray FServer;
  std::unique_ptr<TSyncJob> FComparison;
  std::shared_ptr<TIdSyncPlanner> FPlanner;
  // The last comparison's plan, with what it compared.
  std::shared_ptr<const TIdSyncPlan> FPlan;
  TIdSyncOptions FPlanOptions;
  std::string FPlanLocal;
  QPointer<TSyncRun> FRun;
  std::unique_ptr<TSyncKeep> FKeep;
  // Keeping starts once the synchronize that runs has ended.
  bool FKeepAfterRun = false;

  void Wire(TWindowActions& actions);
  // A copy of the browsing session's settings (the password too: wipe it).
  TIdTransferSettings SessionSettings() const;
  // The folder that the list's menu means: the selected folder, else the one shown.
  std::string ListedFolder() const;
  void Browse();
  void Compare();
  void Compared(const std::shared_ptr<TIdSyncPlan>& plan, const QString& error);
  void CancelCompare();
  void StartRun();
  void StopRun();
  // Whether the synchronize runs before keeping; false when keeping was
  // refused (lines left unchecked) or started at once (nothing to run).
  bool RunsBeforeKeeping();
  void StartKeeping();
  void StopKeeping();
  void KeepEnded(const QString& error);
};
