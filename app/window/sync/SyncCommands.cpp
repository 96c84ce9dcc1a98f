/*
 * Connects the Synchronize dialog's signals to three long-running jobs: a comparison, a run and a
 * keeper. Compare stores the options and local folder it used and, on success, Compared stores the
 * plan; StartRun and StartKeeping work from these stored values and not from what the dialog says
 * later. A run or a keeper drops the plan, so the next synchronize needs a new comparison.
 * FComparison, FRun and FKeep being set marks the job as active and bars a second one of its kind.
 */
#include "window/sync/SyncCommands.h"

#include "core/ByteText.h"
#include "core/RemotePath.h"
#include "dialogs/Dialogs.h"
#include "session/Session.h"
#include "session/SessionTransferSettings.h"
#include "settings/SettingsStore.h"
#include "window/CommandGate.h"
#include "window/CommandRunner.h"
#include "window/WindowActions.h"
#include "window/browser/FileList.h"
#include "window/browser/RemoteBrowser.h"
#include "window/files/FileDialogs.h"
#include "window/queue/QueueCommands.h"
#include "window/sync/SyncDialog.h"
#include "window/sync/SyncJob.h"
#include "window/sync/SyncKeep.h"
#include "window/sync/SyncRun.h"

#include "IdFTPListItem.h"
#include "IdRemoteFileSystem.h"
#include "IdRemoteSession.h"
#include "IdSyncPlanner.h"
#include "IdTransferSettings.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <utility>

namespace {

// With a null `before` the action is appended at the menu's end.
QAction* SyncAction(QMenu* menu, QAction* before) {
  auto* action = new QAction(QStringLiteral("Synchronize..."), menu);
  menu->insertAction(before, action);
  return action;
}

// The server as the transfer queue names it, for remembering its local folder.
QByteArray ServerOf(const TIdTransferSettings& settings) {
  // Scheme, user and port are part of the key, so one host reached by FTP and by SFTP has two
  // remembered local folders.
  const QString scheme = settings.Sftp ? QStringLiteral("sftp") : QStringLiteral("ftp");
  return (scheme + QStringLiteral("://") + QString::fromStdString(settings.Username) + '@' +
          QString::fromStdString(settings.Host) + ':' + QString::number(settings.Port))
      .toUtf8();
}

}  // namespace

TSyncCommands::TSyncCommands(const TCommandContext& context, TWindowActions& actions,
                             TQueueCommands& queue)
    : QObject(context.Window),
      C(context),
      FQueue(queue),
      fmSynchronize(new TfmSynchronize(context.Window)) {
  Wire(actions);
  connect(fmSynchronize, &TfmSynchronize::BrowseClicked, this, &TSyncCommands::Browse);
  connect(fmSynchronize, &TfmSynchronize::CompareClicked, this, &TSyncCommands::Compare);
  connect(fmSynchronize, &TfmSynchronize::CancelClicked, this, &TSyncCommands::CancelCompare);
  connect(fmSynchronize, &TfmSynchronize::SynchronizeClicked, this, &TSyncCommands::StartRun);
  connect(fmSynchronize, &TfmSynchronize::StopClicked, this, &TSyncCommands::StopRun);
  // Closing the dialog stops a comparison; a synchronize goes on.
  connect(fmSynchronize, &QDialog::finished, this, &TSyncCommands::CancelCompare);
  // Keeping ends with Stop, the dialog, or the session.
  connect(fmSynchronize, &TfmSynchronize::StopKeepingClicked, this, &TSyncCommands::StopKeeping);
  // The dialog's finished signal calls both CancelCompare and StopKeeping; each does nothing to
  // the status when its job is not there.
  connect(fmSynchronize, &QDialog::finished, this, &TSyncCommands::StopKeeping);
  connect(&C.Session, &TSession::Closed, this, &TSyncCommands::StopKeeping);
}

// Defined here, where TSyncJob and TSyncKeep are complete types: the unique_ptr members could not
// delete them from the header's forward declarations.
TSyncCommands::~TSyncCommands() = default;

void TSyncCommands::Wire(TWindowActions& actions) {
  // Each menu's new item comes after the items it had, below a separator of its own.
  actions.File1->addSeparator();
  mnSynchronize = SyncAction(actions.File1, nullptr);
  actions.PopupMenu1->addSeparator();
  mnSyncListed = SyncAction(actions.PopupMenu1, nullptr);
  actions.PopupMenu2->addSeparator();
  mnSyncFolder = SyncAction(actions.PopupMenu2, nullptr);
  for (QAction* action : {mnSynchronize, mnSyncListed, mnSyncFolder})
    C.Commands.Gate().Hold(action);
  // The gate enables its actions after each command: connected or not is settled as a menu opens.
  for (auto [menu, action] :
       {std::pair{actions.File1, mnSynchronize}, std::pair{actions.PopupMenu1, mnSyncListed},
        std::pair{actions.PopupMenu2, mnSyncFolder}})
    connect(menu, &QMenu::aboutToShow, action,
            [this, action] { action->setEnabled(C.Session.Connected() && !C.Commands.Busy()); });
  // The folder is looked up when the command runs, so it is the one shown then.
  connect(mnSynchronize, &QAction::triggered, this,
          [this] { C.Commands.Run([this] { Synchronize(C.Browser.ListedDir()); }); });
  connect(mnSyncListed, &QAction::triggered, this,
          [this] { C.Commands.Run([this] { Synchronize(ListedFolder()); }); });
  connect(mnSyncFolder, &QAction::triggered, this, [this] {
    C.Commands.Run([this] {
      if (QTreeWidgetItem* node = C.Browser.SelectedNode())
        Synchronize(C.Browser.NodeDirectoryOf(node));
    });
  });
}

// A selected file does not count: only a selected folder replaces the folder shown.
std::string TSyncCommands::ListedFolder() const {
  TIdFTPListItem entry;
  if (C.Browser.Files->SelectedEntry(entry) && entry.Kind == ikFolder)
    return RemotePath::FileInDirectory(C.Browser.ListedDir(), C.Browser.PathSep(), entry.Name);
  return C.Browser.ListedDir();
}

TIdTransferSettings TSyncCommands::SessionSettings() const {
  return SessionTransferSettings(C.Session);
}

void TSyncCommands::Synchronize(const std::string& ARemoteDir) {
  if (!C.Session.Connected() || ARemoteDir.empty())
    return;
  // Fetched only for the server's name, so the passwords are wiped as soon as that is built.
  TIdTransferSettings settings = SessionSettings();
  const QByteArray server = ServerOf(settings);
  settings.WipePasswords();
  // Opening the dialog again on the same server and folder keeps its local folder and preview.
  // Otherwise the remembered folder is loaded, and SetLocalFolder clears the preview with it.
  if (server != FServer || ARemoteDir != FRemoteDir) {
    FServer = server;
    FRemoteDir = ARemoteDir;
    fmSynchronize->SetLocalFolder(TSettingsStore::SyncFolder(server));
  }
  fmSynchronize->SetRemoteFolder(DecodeBytes(ARemoteDir));
  C.Dialogs.ShowModal(*fmSynchronize);
}

void TSyncCommands::Browse() {
  const std::optional<QString> chosen = C.Dialogs.ExecuteFileDialog(*C.FileDialogs.FolderDialog1);
  if (chosen)
    fmSynchronize->SetLocalFolder(*chosen);
}

void TSyncCommands::Compare() {
  if (FComparison || !C.Session.Connected())
    return;
  const QString local = fmSynchronize->LocalFolder();
  if (local.isEmpty())
    return fmSynchronize->ShowStatus(QStringLiteral("Choose the local folder first."));
  // Remembered before the comparison starts, so the choice is kept even if the comparison fails or
  // is cancelled.
  TSettingsStore::SetSyncFolder(FServer, local);
  // The options and local folder are fixed here, because StartRun and StartKeeping must use what
  // the plan was made from.
  FPlanOptions = fmSynchronize->Options();
  FPlanLocal = QFile::encodeName(local).toStdString();
  // Dropped at the start, so a failed or cancelled comparison leaves no older plan to run.
  FPlan.reset();
  fmSynchronize->ClearPlan();
  fmSynchronize->SetComparing(true);
  fmSynchronize->ShowStatus(QStringLiteral("Comparing..."));

  TIdTransferSettings settings = SessionSettings();
  // The listing sessions' copy of the password goes with the last of them.
  const std::shared_ptr<const TIdTransferSettings> listing(new TIdTransferSettings(settings),
                                                           [](TIdTransferSettings* copy) {
                                                             copy->WipePasswords();
                                                             delete copy;
                                                           });
  // Kept within 1 to 10: a setting of 0 gives one connection, 25 gives ten.
  const int connections = std::clamp(C.Session.Settings().Connections, 1, 10);
  FPlanner = std::make_shared<TIdSyncPlanner>(FPlanOptions);
  // Shared by the job, which fills it, and the callback, which hands it to Compared; it stays
  // alive for as long as either holds it.
  auto plan = std::make_shared<TIdSyncPlan>();
  const std::string remote = FRemoteDir;
  const std::string localRoot = FPlanLocal;
  // The work captures copies and shared pointers but not `this`, since its thread may still be
  // running after CancelCompare has dropped the job. The dialog is touched only inside what is
  // posted.
  FComparison = std::make_unique<TSyncJob>(
      this, settings,
      [planner = FPlanner, plan, remote, localRoot, connections, listing, dialog = fmSynchronize](
          TIdRemoteFileSystem& session, const TSyncJob::TPost& post) {
        planner->Connections = connections;
        if (connections > 1)
          planner->OpenConnection = [listing](const std::shared_ptr<const TIdStopSignal>& stop) {
            // The planner stops its own sessions (Cancel), also while they log in.
            return IdOpenRemoteSession(*listing, stop);
          };
        // Atomic, so that folders reported from several threads at once are each counted.
        auto listed = std::make_shared<std::atomic<int>>(0);
        // Told only while the job runs: the dialog is there then.
        planner->OnFolder = [listed, post, dialog](const std::string&) {
          const int count = ++*listed;
          post([dialog, count] {
            dialog->ShowStatus(QStringLiteral("Comparing... %1 folder(s) listed.").arg(count));
          });
        };
        *plan = planner->Plan(session, remote, localRoot);
        // Lets go of the opener's hold on `listing`, whose last holder wipes the password.
        planner->OpenConnection = nullptr;
      },
      [this, plan](const QString& error) { Compared(plan, error); });
  // The callback has its own share of the planner, so it does not depend on FPlanner still being
  // set.
  FComparison->OnStop = [planner = FPlanner] { planner->Cancel(); };
  settings.WipePasswords();
}

// An empty error means success. Only then is the plan stored, so StartRun has nothing to work with
// after a failure.
void TSyncCommands::Compared(const std::shared_ptr<TIdSyncPlan>& plan, const QString& error) {
  FComparison.reset();
  FPlanner.reset();
  fmSynchronize->SetComparing(false);
  if (!error.isEmpty())
    return fmSynchronize->ShowStatus(QStringLiteral("The comparison failed: ") + error);
  FPlan = plan;
  fmSynchronize->ShowPlan(*plan);
  fmSynchronize->ShowStatus(QStringLiteral("Compared."));
}

// Called for the Cancel button and whenever the dialog closes; without a comparison it returns
// early and leaves the status as it is.
void TSyncCommands::CancelCompare() {
  if (!FComparison)
    return;
  // The job's thread ends on its own; nothing more of it arrives.
  FComparison.reset();
  FPlanner.reset();
  fmSynchronize->SetComparing(false);
  fmSynchronize->ShowStatus(QStringLiteral("Comparison cancelled."));
}

void TSyncCommands::StartRun() {
  if (!FPlan || FRun || !C.Session.Connected())
    return;
  // False means that keeping was refused or has begun already; either way there is nothing to run.
  if (fmSynchronize->Keep() && !RunsBeforeKeeping())
    return;
  TSyncRun::TJob job;
  job.Plan = FPlan;
  job.Chosen = fmSynchronize->Checked();
  job.Options = FPlanOptions;
  job.RemoteRoot = FRemoteDir;
  job.LocalRoot = FPlanLocal;
  // Cannot happen with Keep on, since RunsBeforeKeeping returns true only when the plan has lines
  // and as many are checked. FKeepAfterRun is therefore never left set by this return.
  if (job.Chosen.empty())
    return;
  TIdTransferSettings settings = SessionSettings();
  FRun = new TSyncRun(C.Dialogs, C.Window, FQueue, settings, std::move(job), this);
  settings.WipePasswords();
  fmSynchronize->SetSynchronizing(true);
  fmSynchronize->ShowStatus(QStringLiteral("Synchronizing..."));
  connect(FRun, &TSyncRun::Ended, this, [this](bool stopped) {
    // The run is still emitting its signal, so it must not be deleted directly. FRun turns null
    // when the deletion happens, and until then StartRun refuses another run.
    FRun->deleteLater();
    // A second comparison starts from what the folders hold now.
    FPlan.reset();
    fmSynchronize->ClearPlan();
    fmSynchronize->SetSynchronizing(false);
    fmSynchronize->ShowStatus(stopped ? QStringLiteral("Synchronize stopped.")
                                      : QStringLiteral("Synchronized."));
    // A stopped synchronize is not kept up.
    if (std::exchange(FKeepAfterRun, false) && !stopped)
      StartKeeping();
  });
}

void TSyncCommands::StopRun() {
  if (!FRun)
    return;
  // The summary may come at once (Ended): the status says so then.
  fmSynchronize->ShowStatus(QStringLiteral("Stopping..."));
  // FKeepAfterRun is left alone here: the Ended handler clears it and, for a stopped run, does not
  // start keeping.
  FRun->Stop();
}

// Needs FPlan, which StartRun has checked. With 5 of 6 lines checked it refuses, with 6 of 6 it
// sets FKeepAfterRun and lets the run go first, and with an empty plan it starts keeping directly.
bool TSyncCommands::RunsBeforeKeeping() {
  // Keeping makes the remote folder like the local one: a line left out now would be done then.
  if (fmSynchronize->Checked().size() != FPlan->Steps.size()) {
    fmSynchronize->ShowStatus(QStringLiteral(
        "Keeping the remote folder up to date does every line: check them all first."));
    return false;
  }
  if (FPlan->Steps.empty()) {
    StartKeeping();
    return false;
  }
  FKeepAfterRun = true;
  return true;
}

// Uses the stored options and folders but not FPlan, which the Ended handler has already dropped
// when keeping follows a run.
void TSyncCommands::StartKeeping() {
  // On a session of its own: a browsing session that the server closed meanwhile is no matter.
  if (FKeep || FPlanOptions.Direction != TIdSyncDirection::sdUpload)
    return;
  TSyncKeep::TJob job;
  job.Options = FPlanOptions;
  job.RemoteRoot = FRemoteDir;
  job.LocalRoot = FPlanLocal;
  job.Connections = std::clamp(C.Session.Settings().Connections, 1, 10);
  TIdTransferSettings settings = SessionSettings();
  FKeep = std::make_unique<TSyncKeep>(settings, std::move(job), this);
  settings.WipePasswords();
  const QString keeping = QStringLiteral("Keeping the remote folder up to date: ");
  connect(FKeep.get(), &TSyncKeep::Told, fmSynchronize,
          [this, keeping](const QString& text) { fmSynchronize->ShowStatus(keeping + text); });
  connect(FKeep.get(), &TSyncKeep::Ended, this, &TSyncCommands::KeepEnded);
  // A later synchronize starts from a new comparison.
  FPlan.reset();
  fmSynchronize->ClearPlan();
  fmSynchronize->SetKeeping(true);
  fmSynchronize->ShowStatus(keeping + FKeep->Summary());
}

// The flag is cleared before the check for a keeper: closing the dialog during a run lets the run
// finish, but no keeping follows it.
void TSyncCommands::StopKeeping() {
  FKeepAfterRun = false;
  if (!FKeep)
    return;
  // Taken before the reset, after which there is no keeper to ask.
  const QString summary = FKeep->Summary();
  // Its thread ends on its own, never waited for here.
  FKeep.reset();
  fmSynchronize->SetKeeping(false);
  fmSynchronize->ShowStatus(QStringLiteral("Stopped keeping the remote folder up to date: ") +
                            summary);
}

// Releasing FKeep makes Keeping() false at once, although the object lives until its deferred
// deletion; the summary has to be read before that.
void TSyncCommands::KeepEnded(const QString& error) {
  const QString summary = FKeep->Summary();
  // Told from the keeper itself: it goes once the call has returned.
  FKeep.release()->deleteLater();
  fmSynchronize->SetKeeping(false);
  fmSynchronize->ShowStatus(QStringLiteral("Keeping the remote folder up to date ended: ") + error +
                            '\n' + summary);
}
