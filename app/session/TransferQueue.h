#pragma once
// The window's transfer queue: files moving on transfer connections of their
// own (worker threads) for one server at a time, beside the browsing
// session, with folder walks that find the files on a session of their own.
// What the workers tell arrives on the GUI thread as signals. The unfinished
// items of every server are kept in the queue file (QueueFileName), so a
// later run can bring them back.

#include "IdFTPBatch.h"
#include "IdQueueItem.h"
#include "IdTransferSettings.h"
#include "settings/QueueFile.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;
class TFolderWalk;
class TIdTransferQueue;

class TTransferQueue : public QObject {
  Q_OBJECT

 public:
  explicit TTransferQueue(QObject* parent = nullptr);
  // Stops the walks and the workers without waiting for them; the unfinished items are saved.
  ~TTransferQueue() override;

  // 1..10 (clamped); used from the next Attach that makes a queue.
  void SetConnections(int n);
  // As TIdTransferQueue::KeepTimes, for the walks and the next queue made
  // (the attached one too while it has had no item and no walk).
  void SetKeepTimes(bool on);

  // The server the queue works for, from the open browsing session
  // (TIdTransferSettings::Of(engine)). The same server key: the settings are
  // refreshed (password, certificate) and the queue goes on. Another key:
  // the old queue ends (its unfinished items stay saved) and an empty one
  // starts.
  void Attach(const TIdTransferSettings& settings);
  bool Attached() const;
  // "user@host:port" ("user@[::1]:21" for an IPv6 address), empty when not attached.
  QString ServerKey() const;
  // Queues the item; returns its Id, 0 when the answer about an existing
  // local file was to skip it. For a download onto an existing local file
  // OnExisting is asked first. Throws EIdException when not attached.
  int Add(TIdQueueItem item);
  // Folder walks on a connection of their own: the folders are made and each
  // file is queued (OnExisting asked for each existing local file). The walk
  // ends with FolderWalked. Throw EIdException when not attached.
  void AddDownloadFolder(const std::string& remoteDir, const std::string& localDir);
  void AddUploadFolder(const std::string& localDir, const std::string& remoteDir);

  void Pause(int id);
  void Resume(int id);
  void Cancel(int id);
  void Retry(int id);
  void Remove(int id);
  void MoveUp(int id);
  void MoveDown(int id);
  void MoveToTop(int id);

  // A copy of every item, in queue order.
  std::vector<TIdQueueItem> Items() const;
  // An item queued or running, or a walk running (as far as the signals told).
  bool Busy() const;

  // Asked on the GUI thread (a walk waits meanwhile) for a download that
  // would land on an existing local file, as TIdFTPBatch::OnExisting (its
  // RemotePath the server's full path): overwrite; resume (the item
  // continues with REST from the local size); skip (not queued); rename (a
  // free "NAME (2).EXT" beside it). Unset: overwrite.
  std::function<TIdExistingAction(const TIdExistingFile&)> OnExisting;

  // Items of that server saved by an earlier run (or left when another
  // server was attached) and not yet restored or discarded.
  bool HasSaved(const QString& serverKey) const;
  // Queues the attached server's saved items (paused ones paused, a partly
  // downloaded file continued); returns how many.
  int RestoreSaved();
  // Forgets the attached server's saved items.
  void DiscardSaved();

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
  // What the signals last told of an item.
  struct TSeen {
    TIdQueueState State = TIdQueueState::qsQueued;
    uint64_t Revision = 0;
    // Taken out by Remove: what is still on its way about it is dropped.
    bool Removed = false;
  };

  TIdTransferQueue& Queue() const;
  // On the GUI thread: a change told by the queue of generation `generation`.
  void Told(uint64_t generation, const TIdQueueItem& item);
  // Notes the item's state as seen; false when the news is older than what was seen.
  bool See(const TIdQueueItem& item);
  void CheckSettled();
  // Puts `item` in the queue as it is (no question); keeps Busy right at once.
  int Queued(const TIdQueueItem& item);
  // On a walk's thread: queues a file that the walk found in `queue`, the one it was started for.
  void HandOver(TIdTransferQueue& queue, TFolderWalk& walk, const TIdBatchHandOver& file, bool download);
  void StartWalk(const std::string& root, bool download, std::function<TIdBatchReport(TIdFTPBatch&)> body);
  void WalkEnded(int walk, const TIdBatchReport& report);
  // Stops the walks and the queue and returns at once (their threads end
  // on their own, collected by TIdReaper); the unfinished items go to the saved ones.
  void EndQueue();
  // Reads the saved items of earlier runs, the first time only.
  void LoadSaved() const;
  void ScheduleSave();
  void Save();

  // Shared with the walks that hand files over to it.
  std::shared_ptr<TIdTransferQueue> FQueue;
  QString FServerKey;
  TIdTransferSettings FSettings;
  int FConnections = 2;
  bool FKeepTimes = false;
  // The queue's workers have started (they took KeepTimes).
  bool FQueueStarted = false;
  std::map<int, std::unique_ptr<TFolderWalk>> FWalks;
  int FNextWalk = 1;
  // Bumped when the queue ends: what the old one still tells is dropped.
  uint64_t FGeneration = 0;
  std::unordered_map<int, TSeen> FSeen;
  // Items seen queued or running.
  int FUnsettled = 0;
  bool FWasBusy = false;
  // Read once, when the saved items are first needed (LoadSaved).
  mutable TQueueFile FFile;
  mutable bool FLoaded = false;
  // The file was read: it may be written (a foreign or damaged one is left alone).
  mutable bool FFileUsable = false;
  // Items of earlier runs and of servers left, not restored.
  mutable TSavedQueues FSaved;
  QTimer* FSaveTimer;
};

Q_DECLARE_METATYPE(TIdQueueItem)
Q_DECLARE_METATYPE(TIdBatchReport)
