#pragma once
// The window's transfer queue: files moving on transfer connections of their
// own (worker threads) beside the browsing session, with folder walks that
// find the files on a session of their own. It outlives the browsing
// session: each item keeps the server it was queued for (its address,
// log-in, encryption and the certificate its session trusted), and each
// server's items run on connections of their own under their own limit, so
// connecting elsewhere or disconnecting stops nothing. A server's password
// is kept only while it has items that are not over (queued, running,
// paused) or walks: when its last one ends, its connections close and every
// copy is wiped. What the workers tell arrives on the GUI thread as signals.
// The unfinished items of every server are kept in the queue file
// (QueueFileName), so a later run can bring them back.

#include "IdFTPBatch.h"
#include "IdQueueItem.h"
#include "IdTransferSettings.h"
#include "settings/QueueFile.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;
class TFolderWalk;
class TQueueFileWriter;
class TIdTransferQueue;

class TTransferQueue : public QObject {
  Q_OBJECT

 public:
  explicit TTransferQueue(QObject* parent = nullptr);
  // Stops the walks and the workers without waiting for them; the unfinished items are saved.
  ~TTransferQueue() override;

  // 1..10 (clamped): each server's limit, for servers whose connections start from now on.
  void SetConnections(int n);
  // As TIdTransferQueue::KeepTimes, for the walks and the connections started
  // from now on (the attached server's too while it has had no item and no walk).
  void SetKeepTimes(bool on);

  // The server of the open browsing session (TIdTransferSettings::Of(engine)):
  // the items and walks added from now on go to it. A server that has
  // items gets these settings for its connections opened from now on (a new
  // password, a certificate accepted again). Other servers' items go on.
  void Attach(const TIdTransferSettings& settings);
  // Wipes the copy of the attached server's settings that Attach took (its
  // items keep their own while they need them); Add and the walks then
  // throw until the next Attach.
  void Detach();
  bool Attached() const;
  // The attached server's "scheme://user@host:port", its scheme that of the
  // session's protocol as a server text has it ("ftp" plain, "ftpes"
  // explicit TLS, "ftps" implicit TLS, "sftp"); "ftp://user@[::1]:21" for
  // an IPv6 address; empty when none was attached. Items of one key never
  // go on a session of another.
  QString ServerKey() const;
  // Queues the item for the attached server; returns its Id, 0 when the
  // answer about an existing local file was to skip it. For a download onto
  // an existing local file OnExisting is asked first. Throws EIdException
  // when not attached.
  int Add(TIdQueueItem item);
  // Queues the item for the attached server as it is, asking nothing: a
  // synchronize's update replaces the file that it compared. Throws
  // EIdException when not attached.
  int AddAsIs(TIdQueueItem item);
  // Folder walks on a connection of their own: the folders are made and each
  // file is queued (OnExisting asked for each existing local file). The walk
  // ends with FolderWalked. Throw EIdException when not attached.
  void AddDownloadFolder(const std::string& remoteDir, const std::string& localDir);
  void AddUploadFolder(const std::string& localDir, const std::string& remoteDir);

  void Pause(int id);
  void Resume(int id);
  void Cancel(int id);
  // Throws EIdException for an item whose server's password is wiped (its
  // last item had ended) while the session is not attached to that server.
  void Retry(int id);
  void Remove(int id);
  void MoveUp(int id);
  void MoveDown(int id);
  void MoveToTop(int id);

  // A copy of every item, server by server in the order they were first
  // used, each server's in queue order.
  std::vector<TIdQueueItem> Items() const;
  // An item queued or running, or a walk running (as far as the signals told).
  bool Busy() const;

  // Asked on the GUI thread (a walk waits meanwhile) for a download that
  // would land on an existing local file, as TIdFTPBatch::OnExisting (its
  // RemotePath the server's full path): overwrite; resume (the item
  // continues with REST from the local size); skip (not queued); rename (a
  // free "NAME (2).EXT" beside it). Unset: overwrite.
  std::function<TIdExistingAction(const TIdExistingFile&)> OnExisting;
  // Runs a walk's question (`ask`, which calls OnExisting) on the GUI thread
  // when the window is ready for it; the walk waits meanwhile. Unset: at once.
  std::function<void(std::function<void()> ask)> WhenFree;

  // Items of that server saved by an earlier run and not yet restored or discarded.
  bool HasSaved(const QString& serverKey) const;
  // Those items, in queue order.
  std::vector<TIdQueueItem> Saved(const QString& serverKey) const;
  // Queues the attached server's saved items (paused ones paused, a partly
  // downloaded file continued); a download that never started meets an
  // existing local file as Add does (OnExisting). Returns how many were queued.
  int RestoreSaved();
  // Forgets the attached server's saved items.
  void DiscardSaved();
  // Why saved items were not read (the file refused whole, or some of its
  // items), told once: empty after the first call, and when all was read.
  QString TakeSavedProblems();

 signals:
  // On the GUI thread; also for a new item.
  void ItemChanged(const TIdQueueItem& item);
  // The order changed, an item was removed or the queue replaced: re-read Items().
  void ItemsReordered();
  // A walk ended (its problems: folders not made, over budget, the session lost...).
  void FolderWalked(const TIdBatchReport& report);
  // An upload item finished into that server folder.
  void UploadCompleted(const QString& remoteDir);
  // Nothing queued, running or walking any more.
  void Settled();

 private:
  // One server's part of the queue.
  struct TServer {
    QString Key;
    // A copy of the session's settings, password included, while Queue is there.
    TIdTransferSettings Settings;
    // Shared with the walks that hand files over to it.
    std::shared_ptr<TIdTransferQueue> Queue;
    // The queue's workers have started (they took KeepTimes).
    bool Started = false;
    // Its items seen queued, running or paused, and its walks running.
    int Open = 0;
    int Walks = 0;
    // The items of its queue once it ended, as they were then.
    std::vector<TIdQueueItem> Kept;
  };
  // What the signals last told of an item.
  struct TSeen {
    TServer* Server = nullptr;
    TIdQueueState State = TIdQueueState::qsQueued;
    uint64_t Revision = 0;
    // Taken out by Remove: what is still on its way about it is dropped.
    bool Removed = false;
  };
  struct TWalk {
    std::unique_ptr<TFolderWalk> Walk;
    TServer* Server = nullptr;
  };

  // The attached server, its queue made when it has none. Throws when not attached.
  TServer& Current();
  TServer* Find(const QString& key) const;
  // The server of an item, nullptr when none has it.
  TServer* ServerOf(int id) const;
  // The queue of an item's server, nullptr when it has ended.
  TIdTransferQueue* QueueOf(int id) const;
  // On the GUI thread: a change told by a server's queue.
  void Told(TServer* server, const TIdQueueItem& item);
  // Notes the item's state as seen; false when the news is older than what was seen.
  bool See(TServer* server, const TIdQueueItem& item);
  void CheckSettled();
  // Ends the server's queue once nothing of it is open any more: its items
  // are kept as they are, its connections close and its password is wiped.
  void EndIfOver(TServer& server);
  // Puts `item` in the server's queue as it is (no question); keeps Busy right at once.
  int Queued(TServer& server, TIdQueueItem item);
  bool RemoveKept(TServer& server, int id);
  using TWhenFree = std::function<void(std::function<void()> ask)>;
  // On a walk's thread: queues a file that the walk found into `queue`, that
  // of the server `serverKey`, asking through `whenFree` (copies taken when
  // the walk started: a stopped walk may outlive this object).
  void HandOver(const std::string& serverKey, TIdTransferQueue& queue, const TWhenFree& whenFree, TFolderWalk& walk,
                const TIdBatchHandOver& file, bool download);
  void StartWalk(const std::string& root, bool download, std::function<TIdBatchReport(TIdFTPBatch&)> body);
  void WalkEnded(int walk, const TIdBatchReport& report);
  // The unfinished items of every server, with the saved ones of servers not restored.
  TSavedQueues Unfinished() const;
  // Reads the saved items of earlier runs, the first time only.
  void LoadSaved() const;
  void ScheduleSave();
  void Save();

  QString FAttachedKey;
  TIdTransferSettings FAttached;
  bool FAttachedLive = false;
  // In the order first used; never removed while the queue lives.
  std::vector<std::unique_ptr<TServer>> FServers;
  // Every server's queue gives Ids from here, so they are unique among them all.
  std::shared_ptr<std::atomic<int>> FIds = std::make_shared<std::atomic<int>>(0);
  int FConnections = 2;
  bool FKeepTimes = false;
  std::map<int, TWalk> FWalks;
  int FNextWalk = 1;
  std::unordered_map<int, TSeen> FSeen;
  // Items seen queued or running.
  int FUnsettled = 0;
  bool FWasBusy = false;
  // Read once, when the saved items are first needed (LoadSaved).
  mutable TQueueFile FFile;
  mutable bool FLoaded = false;
  // The file was read: it may be written (a foreign or damaged one is left alone).
  mutable bool FFileUsable = false;
  // Items of earlier runs, not restored.
  mutable TSavedQueues FSaved;
  // What reading the file refused, until TakeSavedProblems.
  mutable QString FSavedProblems;
  QTimer* FSaveTimer;
  // After FFile: it ends, with the last write done, before the file goes.
  std::unique_ptr<TQueueFileWriter> FWriter;
  // The queue ends: what is left is written at once.
  bool FEnding = false;
};

Q_DECLARE_METATYPE(TIdQueueItem)
Q_DECLARE_METATYPE(TIdBatchReport)
