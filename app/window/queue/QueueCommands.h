#pragma once
// The window's side of the transfer queue: the Queue pane (View, "Queue")
// and the queue's figures in the status bar; the commands that put files
// and folders in the queue and return at once, while the tree and the list
// go on working on the browsing session; the summary once the queue has
// run dry; the list listed again when an upload lands in the folder shown;
// the offer to go on with an earlier run's unfinished transfers when the
// person connects to their server again; and the question before the window
// closes while transfers run. The queue works on for the servers it has
// items of, whatever the browsing session connects to next; the questions of
// its folder walks wait for the command gate.

#include "window/CommandContext.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "IdFTPBatch.h"
#include "IdQueueItem.h"

class QLabel;
class QMainWindow;
class QMenu;
class TExistingFileQuestion;
class TQueuePane;
class TTransferQueue;
class TWindowActions;
struct TIdTransferSettings;

class TQueueCommands : public QObject {
  Q_OBJECT

 public:
  // The pane docked below the browser, hidden until the first item; "Add to
  // Queue" in the list's menu.
  TQueueCommands(const TCommandContext& context, QMainWindow* window, TWindowActions& actions);
  ~TQueueCommands() override;

  // Adds "Queue" to the View menu.
  void AddViewChoice(QMenu* view);
  TTransferQueue& Queue() const { return *FQueue; }
  TQueuePane& Pane() const { return *FPane; }

  // Whether the settings send several files, folders and drops through the
  // queue (else they run on the browsing session as one batch), and single
  // files' Save As and Upload too.
  bool ForSeveral() const;
  bool ForSingleFiles() const;

  // Each queues its transfers and returns; they run in the order given.
  // Downloads of names in the directory shown, into a local folder.
  void Downloads(const std::vector<std::string>& ANames, const std::string& ALocalFolder);
  // Uploads of local files into a server folder.
  void Uploads(const std::vector<std::string>& ALocalPaths, const std::string& ARemoteDir);
  // One file: the remote path of a file and its local name.
  void Download(const std::string& ARemotePath, const std::string& ALocalPath, int64_t ASize);
  void Upload(const std::string& ALocalPath, const std::string& ARemotePath);
  // Whole folders: the walk runs on a connection of the queue.
  void DownloadFolder(const std::string& ARemoteDir, const std::string& ALocalDir);
  void UploadFolder(const std::string& ALocalDir, const std::string& ARemoteDir);

  // A synchronize's copies and updates, queued as they are (no question
  // about existing files) for the server of ASettings, the one that the
  // synchronize compared (whatever the browsing session is connected to by
  // then); returns their Ids. The queue's own summary leaves them out: the
  // synchronize tells its own.
  std::vector<int> QueueAsIs(const TIdTransferSettings& ASettings, const std::vector<TIdQueueItem>& AItems);

  // Closing the window: true when no transfer is waiting or running, or the
  // person agrees to stop them (they are offered again at the next start).
  bool MayClose();

 private:
  const TCommandContext C;
  QMainWindow* FWindow;
  TTransferQueue* FQueue;
  TQueuePane* FPane;
  QLabel* laQueue;
  // Asks about existing local files, with "Apply to all" for the whole run.
  std::unique_ptr<TExistingFileQuestion> FQuestion;
  // What went wrong since the last summary, beside the items that failed.
  TIdBatchReport FProblems;
  // The servers whose earlier unfinished transfers were offered in this run.
  std::set<QString> FOffered;
  // The items that a summary has counted already, or that a synchronize sums up itself.
  std::set<int> FSummarised;
  // An upload landed in the folder shown: it is listed again when no command runs.
  bool FRefreshDue = false;

  // Before the first item of a command: the queue for the session's server,
  // a fresh existing-file question, the pane shown. The queue's copy of the
  // session's settings is wiped when what it returns goes (the items keep
  // their own while they need them).
  [[nodiscard]] std::shared_ptr<void> Prepare();
  // The queue for the session's server (or that of ASettings), with the
  // settings' connections and times, until what it returns goes.
  [[nodiscard]] std::shared_ptr<void> Attach();
  [[nodiscard]] std::shared_ptr<void> Attach(const TIdTransferSettings& ASettings);
  void Enqueue(TIdQueueDirection ADirection, const std::string& ARemotePath, const std::string& ALocalPath,
               int64_t ASize);
  void AddToQueue();
  void ShowFigures();
  // The queue ran dry: one summary of what failed, or "Download completed".
  void Summarise();
  void UploadLanded(const QString& ARemoteDir);
  // After the session opened: offers the saved transfers of its server.
  void OfferSaved();
  // Runs AStep as a command as soon as none runs.
  void WhenIdle(const std::function<void()>& AStep);
};
