/*
 * Turns the window's transfer commands into queue items and brings the queue's signals back to the
 * window. A command attaches the session's settings for the length of its own call, adds items or
 * folders and returns; the results arrive later as signals that feed the pane, the status bar and
 * the summary. Steps that show a box or list the folder again go through WhenIdle, which starts
 * them as commands once none runs. Problems gather in FProblems until Summarise takes them, and
 * FSummarised keeps an item from being counted twice.
 */
#include "window/queue/QueueCommands.h"

#include "core/ByteText.h"
#include "core/RemotePath.h"
#include "dialogs/BatchSummary.h"
#include "dialogs/Dialogs.h"
#include "dialogs/ExistingFileQuestion.h"
#include "session/Session.h"
#include "session/SessionTransferSettings.h"
#include "session/TransferQueue.h"
#include "window/CommandRunner.h"
#include "window/ErrorReport.h"
#include "window/files/FileDialogs.h"
#include "window/browser/FileList.h"
#include "window/queue/QueueChanges.h"
#include "window/queue/QueuePane.h"
#include "window/queue/QueueStatusText.h"
#include "window/browser/RemoteBrowser.h"
#include "window/WindowActions.h"

#include "IdFTP.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"
#include "IdQueueItem.h"
#include "IdTransferSettings.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>

namespace {

// How often a command that waits for the window to be free looks again.
constexpr int IdlePollMs = 100;

// Cuts at the last '/', so "/home/a/x.txt" gives "x.txt". A path without a slash comes back whole,
// and one that ends in a slash gives an empty name.
std::string BaseName(const std::string& APath) {
  const std::size_t slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// Carries out the pane's request on one item.
void Act(TTransferQueue& AQueue, TQueueRequest AWhat, int AId) {
  switch (AWhat) {
    case qrPause: return AQueue.Pause(AId);
    case qrResume: return AQueue.Resume(AId);
    case qrCancel: return AQueue.Cancel(AId);
    case qrRemove: return AQueue.Remove(AId);
    case qrRetry: return AQueue.Retry(AId);
    case qrMoveUp: return AQueue.MoveUp(AId);
    case qrMoveDown: return AQueue.MoveDown(AId);
    case qrMoveToTop: return AQueue.MoveToTop(AId);
  }
}

// The offer of a server's unfinished transfers: which server, how many
// files, and the local folders that they read from or write to.
QString SavedQuestion(const QString& server, const std::vector<TIdQueueItem>& items) {
  constexpr int kFoldersShown = 5;
  int downloads = 0;
  // A set, so that a folder shared by many files is listed once; it also sorts the folders by
  // name.
  std::set<QString> folders;
  for (const TIdQueueItem& item : items) {
    downloads += int(item.Direction == TIdQueueDirection::qdDownload);
    folders.insert(QFileInfo(QFile::decodeName(item.LocalPath.c_str())).path());
  }
  QString text = QStringLiteral("Transfers with %1 were not finished last time: %2 file(s), %3 download(s) and "
                                "%4 upload(s), in these local folders:")
                     .arg(server)
                     .arg(items.size())
                     .arg(downloads)
                     .arg(int(items.size()) - downloads);
  // The count goes up for folders past the limit too, because it is raised in the condition
  // itself. With 7 folders the first 5 are written, shown ends at 7, and the last line says "2
  // more".
  int shown = 0;
  for (const QString& folder : folders)
    if (shown++ < kFoldersShown)
      text += '\n' + folder;
  if (shown > kFoldersShown)
    text += QStringLiteral("\n... and %1 more").arg(shown - kFoldersShown);
  return text + QStringLiteral("\nGo on with them? A local file that a download would write and that did not come "
                               "from it is asked about first.");
}

}  // namespace

TQueueCommands::TQueueCommands(const TCommandContext& context, QMainWindow* window, TWindowActions& actions)
    : QObject(window), C(context), FWindow(window), FQueue(new TTransferQueue(this)), FPane(new TQueuePane(window)) {
  window->addDockWidget(Qt::BottomDockWidgetArea, FPane);
  FPane->hide();
  laQueue = new QLabel(window->statusBar());
  window->statusBar()->addPermanentWidget(laQueue);

  // The pane and the status bar show the same figures, once per batch of changes.
  auto* changes = new TQueueChanges(FPane->Model(), [this] { return FQueue->Items(); }, this);
  // Both signals go through TQueueChanges instead of straight to the model, which is how a burst
  // of changes reaches the pane together.
  connect(FQueue, &TTransferQueue::ItemChanged, changes, &TQueueChanges::Changed);
  connect(FQueue, &TTransferQueue::ItemsReordered, changes, &TQueueChanges::Reordered);
  // The model emits Changed at the end of each Update and Reset, when its sums are already up to
  // date, so the label can read them at once.
  connect(&FPane->Model(), &TQueueModel::Changed, this, &TQueueCommands::ShowFigures);
  // Only the problems are taken from a walk's report. The files that the walk queued are counted
  // from the queue's items in Summarise.
  connect(FQueue, &TTransferQueue::FolderWalked, this, [this](const TIdBatchReport& report) {
    FProblems.Problems.insert(FProblems.Problems.end(), report.Problems.begin(), report.Problems.end());
  });
  connect(FQueue, &TTransferQueue::UploadCompleted, this, &TQueueCommands::UploadLanded);
  // The summary may open a message box, so it waits until no command runs.
  connect(FQueue, &TTransferQueue::Settled, this, [this] { WhenIdle([this] { Summarise(); }); });
  connect(FPane, &TQueuePane::Requested, this, [this](TQueueRequest what, const QList<int>& ids) {
    // Not a browsing command: it runs beside one. A retry may need the server connected again.
    RunReported(C.Dialogs, C.Window, [this, what, &ids] {
      // An item whose server's password was wiped goes again with the session's, when it is that server.
      const auto attached = C.Session.Connected() ? Attach() : nullptr;
      // The handle above lives to the end of this lambda, so the settings stay attached while each
      // Id is acted on.
      for (int id : ids)
        Act(*FQueue, what, id);
    });
  });
  // The question object is made at the first file that needs it and then kept, so that an "Apply
  // to all" answer holds for later files. Prepare and OfferSaved drop it, and the next run asks
  // afresh.
  FQueue->OnExisting = [this](const TIdExistingFile& file) {
    if (!FQuestion)
      FQuestion = std::make_unique<TExistingFileQuestion>(C.Dialogs, true, C.Window);
    return FQuestion->Ask(file);
  };
  // A walk's question waits until no command runs: never a box inside a command's wait.
  FQueue->WhenFree = [this](std::function<void()> ask) { C.Commands.WhenFree(std::move(ask)); };
  // The session that Connect opened (or a reconnect) may find transfers of an earlier run.
  connect(&C.Session, &TSession::Secured, this, [this] { WhenIdle([this] { OfferSaved(); }); });

  QAction* add = new QAction(QStringLiteral("Add to Queue"), this);
  actions.PopupMenu1->insertAction(actions.mnUpload, add);
  C.Commands.Gate().Hold(add);
  connect(add, &QAction::triggered, this, [this] { C.Commands.Run([this] { AddToQueue(); }); });
}

// Defined here and not in the header, because destroying FQuestion needs the complete
// TExistingFileQuestion, which the header only declares.
TQueueCommands::~TQueueCommands() = default;

void TQueueCommands::AddViewChoice(QMenu* view) {
  QAction* shown = FPane->ToggleAction();
  shown->setText(QStringLiteral("&Queue"));
  view->addAction(shown);
}

bool TQueueCommands::ForSeveral() const {
  return C.Session.Settings().QueueSeveral;
}

bool TQueueCommands::ForSingleFiles() const {
  return C.Session.Settings().QueueSingleFiles;
}

std::shared_ptr<void> TQueueCommands::Attach() {
  return Attach(SessionTransferSettings(C.Session));
}

// The server comes from ASettings, but the number of connections and the keeping of times come
// from the browsing session's settings, even when the two servers differ.
std::shared_ptr<void> TQueueCommands::Attach(const TIdTransferSettings& ASettings) {
  FQueue->SetConnections(C.Session.Settings().Connections);
  FQueue->SetKeepTimes(C.Session.Settings().KeepTimes);
  FQueue->Attach(ASettings);
  // A shared_ptr runs its deleter even when it holds a null pointer, so Detach is called when the
  // last copy goes. The handle itself tests as null; callers must keep it, not check it.
  return std::shared_ptr<void>(nullptr, [queue = QPointer<TTransferQueue>(FQueue)](void*) {
    // The handle may outlive the queue; the QPointer is then null and nothing is called.
    if (queue)
      queue->Detach();
  });
}

// ReturnToSession comes first, before Attach reads the session's settings. The caller must keep
// the result in a local variable until its last item is added: a dropped result would detach the
// queue again at once.
std::shared_ptr<void> TQueueCommands::Prepare() {
  C.Session.ReturnToSession();
  std::shared_ptr<void> attached = Attach();
  FQuestion.reset();
  FPane->show();
  return attached;
}

void TQueueCommands::Downloads(const std::vector<std::string>& ANames, const std::string& ALocalFolder) {
  const auto attached = Prepare();
  const std::vector<TIdFTPListItem> shown = C.Browser.Files->ShownEntries();
  for (const std::string& name : ANames) {
    // The name becomes the last part of a local path, so one that is not plain is refused and
    // noted for the summary, while the other names go on.
    if (!IsPlainFileName(name)) {
      FProblems.Problems.push_back({name, "Not a plain file name."});
      continue;
    }
    // A name that the list does not show keeps -1, which the model takes as an unknown size.
    int64_t size = -1;
    for (const TIdFTPListItem& entry : shown)
      if (entry.Name == name)
        size = entry.Size;
    Enqueue(TIdQueueDirection::qdDownload,
            RemotePath::FileInDirectory(C.Browser.ListedDir(), C.Browser.PathSep(), name),
            BatchNames::Join(ALocalFolder, name), size);
  }
  // Nothing queued: the names refused are summed up at once.
  if (!FQueue->Busy())
    WhenIdle([this] { Summarise(); });
}

void TQueueCommands::Uploads(const std::vector<std::string>& ALocalPaths, const std::string& ARemoteDir) {
  const auto attached = Prepare();
  // The name on the server is the last part of the local path: "/home/a/x.txt" sent to "/pub" is
  // named "x.txt" there. The size is read now, when the item is queued, and QFileInfo gives 0 for
  // a file that does not exist.
  for (const std::string& path : ALocalPaths)
    Enqueue(TIdQueueDirection::qdUpload, RemotePath::FileInDirectory(ARemoteDir, C.Browser.PathSep(), BaseName(path)), path,
            QFileInfo(QFile::decodeName(path.c_str())).size());
}

// Looks nothing up in the list, unlike Downloads: the caller gives both full paths and the size,
// which is negative when unknown.
void TQueueCommands::Download(const std::string& ARemotePath, const std::string& ALocalPath, int64_t ASize) {
  const auto attached = Prepare();
  Enqueue(TIdQueueDirection::qdDownload, ARemotePath, ALocalPath, ASize);
}

void TQueueCommands::Upload(const std::string& ALocalPath, const std::string& ARemotePath) {
  const auto attached = Prepare();
  Enqueue(TIdQueueDirection::qdUpload, ARemotePath, ALocalPath,
          QFileInfo(QFile::decodeName(ALocalPath.c_str())).size());
}

void TQueueCommands::Enqueue(TIdQueueDirection ADirection, const std::string& ARemotePath,
                             const std::string& ALocalPath, int64_t ASize) {
  // Only these four fields are set; the others keep the defaults of TIdQueueItem.
  TIdQueueItem item;
  item.Direction = ADirection;
  item.RemotePath = ARemotePath;
  item.LocalPath = ALocalPath;
  item.Size = ASize;
  FQueue->Add(std::move(item));
}

// No item is made here. The queue gets the two folders, and what goes wrong in the walk comes back
// later through FolderWalked.
void TQueueCommands::DownloadFolder(const std::string& ARemoteDir, const std::string& ALocalDir) {
  const auto attached = Prepare();
  FQueue->AddDownloadFolder(ARemoteDir, ALocalDir);
}

void TQueueCommands::UploadFolder(const std::string& ALocalDir, const std::string& ARemoteDir) {
  const auto attached = Prepare();
  FQueue->AddUploadFolder(ALocalDir, ARemoteDir);
}

// Does not go through Prepare, so an "Apply to all" answer of a run still under way is kept. The
// Ids are returned in the order of AItems.
std::vector<int> TQueueCommands::QueueAsIs(const TIdTransferSettings& ASettings,
                                           const std::vector<TIdQueueItem>& AItems) {
  // Not a command: the browsing session is left as it is.
  const auto attached = Attach(ASettings);
  FPane->show();
  std::vector<int> ids;
  for (const TIdQueueItem& item : AItems) {
    ids.push_back(FQueue->AddAsIs(item));
    // Marked as counted from the start, so Summarise passes over it when it ends.
    FSummarised.insert(ids.back());
  }
  return ids;
}

void TQueueCommands::AddToQueue() {
  const std::vector<std::string> names = C.Browser.SelectedFileNames();
  if (names.empty())
    return;
  // No value means that the dialog was cancelled; nothing is queued then.
  const std::optional<QString> chosen = C.Dialogs.ExecuteFileDialog(*C.FileDialogs.FolderDialog1);
  if (chosen)
    Downloads(names, QFile::encodeName(*chosen).toStdString());
}

void TQueueCommands::ShowFigures() {
  laQueue->setText(QueueStatusText(FPane->Model().Figures()));
}

void TQueueCommands::Summarise() {
  TIdBatchReport report;
  // Takes the problems and leaves FProblems empty before any box opens, so that those noted
  // meanwhile belong to the next summary.
  std::swap(report, FProblems);
  int downloaded = 0;
  // The insert into FSummarised is the last test, so an item still on its way or paused is not
  // marked and can be counted later. With one finished download, one failed upload and one paused
  // item, Completed is 1, one problem is listed and the paused item waits.
  for (const TIdQueueItem& item : FQueue->Items()) {
    // A paused item is summed up once it has ended.
    if (!Settled(item.State) || item.State == TIdQueueState::qsPaused || !FSummarised.insert(item.Id).second)
      continue;
    // A done item's error is a line of its own, as a batch reports a time not kept.
    if (item.State == TIdQueueState::qsFailed || (item.State == TIdQueueState::qsDone && !item.Error.empty()))
      report.Problems.push_back({item.RemotePath, item.Error});
    // A cancelled item stops here too: it is marked as counted, but adds neither a problem nor a
    // completed file.
    if (item.State != TIdQueueState::qsDone)
      continue;
    ++report.Completed;
    if (item.Direction == TIdQueueDirection::qdDownload)
      ++downloaded;
  }
  // The plain message appears only when ShowBatchSummary returns false and at least one download
  // finished; uploads alone bring no such message.
  if (!ShowBatchSummary(C.Dialogs, C.Window, report) && downloaded > 0)
    C.Dialogs.MessageBox(C.Window, QStringLiteral("Information"), QStringLiteral("Download completed"),
                         QMessageBox::Information, QMessageBox::Ok);
}

void TQueueCommands::UploadLanded(const QString& ARemoteDir) {
  // A refresh already waiting covers this upload as well: ten files that land during one command
  // cause one new listing, not ten.
  if (ARemoteDir.toStdString() != C.Browser.ListedDir() || FRefreshDue)
    return;
  FRefreshDue = true;
  WhenIdle([this] {
    // Cleared before the listing starts, so that an upload landing during it asks for another one.
    FRefreshDue = false;
    C.Browser.RefreshListed();
  });
}

void TQueueCommands::OfferSaved() {
  // WhenIdle may have waited a while, and the session can be gone by now.
  if (!C.Session.Connected())
    return;
  const auto attached = Attach();
  if (const QString problems = FQueue->TakeSavedProblems(); !problems.isEmpty())
    C.Dialogs.MessageBox(C.Window, QStringLiteral("Queue"), problems, QMessageBox::Warning, QMessageBox::Ok);
  const QString key = FQueue->ServerKey();
  // The key is put in FOffered only when something is saved, so a server without saved transfers
  // can still be offered later in this run. Once offered, a reconnect does not ask again.
  if (!FQueue->HasSaved(key) || !FOffered.insert(key).second)
    return;
  const QMessageBox::StandardButton answer =
      C.Dialogs.MessageBox(C.Window, QStringLiteral("Queue"), SavedQuestion(key, FQueue->Saved(key)),
                           QMessageBox::Question, QMessageBox::Yes | QMessageBox::No);
  // Any answer but Yes discards the saved transfers.
  if (answer != QMessageBox::Yes)
    return FQueue->DiscardSaved();
  FPane->show();
  FQuestion.reset();
  FQueue->RestoreSaved();
}

// Only gives the decision; it stops no transfer itself.
bool TQueueCommands::MayClose() {
  if (!FQueue->Busy())
    return true;
  return C.Dialogs.MessageBox(C.Window, QStringLiteral("Confirm"),
                              QStringLiteral("Transfers are still in the queue. Close anyway? The "
                                             "unfinished ones are offered again when you next connect "
                                             "to their server."),
                              QMessageBox::Question, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TQueueCommands::WhenIdle(const std::function<void()>& AStep) {
  if (C.Commands.Busy()) {
    // The timer belongs to this object, so a waiting step is dropped when the object is destroyed.
    // AStep is captured by copy because the caller's function may be gone when the timer fires.
    // Each waiting step has its own timer, so steps need not run in the order in which they were
    // asked for.
    QTimer::singleShot(IdlePollMs, this, [this, AStep] { WhenIdle(AStep); });
    return;
  }
  C.Commands.Run(AStep);
}
