// A queue of file transfers that run on connections of their own, each a
// session on a worker thread (no GUI library; the window shows it through a
// model of its own). Up to Limit() connections run at once, 1 to 10; each
// is reused from file to file and closed after IdleTimeout without work.
//
// The server decides how many connections it takes: a connection refused
// with 421, or with 530 and a text about too many connections or users,
// lowers Limit() by one (never below 1) and puts its item back in its
// place, so an item never fails for that. A connection lost during an item
// (reset, closed, a reply that never came) retries the item after a pause
// that grows with each loss, at most MaxLostConnections times, then fails
// it with the reason; a download continues with REST where the server
// takes it (and no earlier file was in its place: an old file stays whole
// until the new one is complete). Any other error (the server refuses the
// file, a local file that cannot be made, a file of another size than
// listed) fails the item at once with the reason, and the connection goes
// on with the next one.
//
// Local files are written as TIdDownloadTarget writes them, never through a
// link; one local path is written by one item at a time: another item of
// that path waits until the first has ended.
//
// All methods may be called from any thread. OnChange runs on the worker
// threads (and on the caller's for the methods that change items): it must
// not call back into the queue.
#pragma once

#include "IdQueueItem.h"
#include "IdTransferSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TIdTransferConnection;
struct TIdBatchHandOver;

class TIdTransferQueue {
public:
  // AConnections is clamped into 1..MaxConnections.
  TIdTransferQueue(const TIdTransferSettings& ASettings, int AConnections);
  // Stops (Stop) and joins the workers, which end within a moment.
  ~TIdTransferQueue();
  TIdTransferQueue(const TIdTransferQueue&) = delete;
  TIdTransferQueue& operator=(const TIdTransferQueue&) = delete;

  static constexpr int MaxConnections = 10;

  // --- Settings: set before the first Add -------------------------------------------
  // An open connection without work closes after this long.
  std::chrono::milliseconds IdleTimeout{30000};
  // Lost connections an item survives; the next one fails it.
  int MaxLostConnections = 3;
  // The pause before the first retry of an item; the n-th waits n times as long.
  std::chrono::milliseconds RetryPause{1000};
  // The pause before an item goes again after the server refused a connection as too many.
  std::chrono::milliseconds RefusedPause{200};
  // Downloads and uploads keep modification times (as TIdFTPBatch::KeepTimes).
  bool KeepTimes = false;
  // Verify each transfer by checksum when the server offers one: after each
  // download or upload the connection asks the server's checksum of the
  // file (where ChecksumAlgorithm() is not empty) and compares it with the
  // local file's; a mismatch fails the item with both checksums in its
  // Error. Where the server offers none, items are done unverified and
  // Unverified() says so (for the caller to say once).
  bool Verify = false;
  // Told each change of an item (a copy), progress at most every ProgressInterval.
  std::function<void(const TIdQueueItem&)> OnChange;
  std::chrono::milliseconds ProgressInterval{100};
  // Called on a worker thread with each new engine before it connects (a log, a handler).
  std::function<void(TIdFTP&)> OnConnection;
  // Where the Ids of items come from: queues that share one give Ids unique
  // among them all (one window's queues of several servers). Unset: the
  // queue's own count.
  std::shared_ptr<std::atomic<int>> IdSource;

  // --- Items -------------------------------------------------------------------------
  // The item that moves a file that a folder batch handed over (TIdFTPBatch::OnHandOver).
  static TIdQueueItem ItemOf(const TIdBatchHandOver& AFile, TIdQueueDirection ADirection);
  // Appends AItem as queued (paused when it says so: an item brought back
  // from an earlier run waits as it did); returns its Id.
  int Add(TIdQueueItem AItem);
  // A copy of every item, in queue order.
  std::vector<TIdQueueItem> Items() const;
  // A queued item waits (a running one stops at its next chunk) until Resume.
  void Pause(int AId);
  // A paused item is queued again.
  void Resume(int AId);
  // A queued or paused item is cancelled, a running one at its next chunk.
  void Cancel(int AId);
  // A failed or cancelled item is queued again, its lost connections forgotten.
  void Retry(int AId);
  // Takes an item that is not running out of the queue.
  void Remove(int AId);
  // Moves an item one place towards the front, one towards the end, or to the front.
  void MoveUp(int AId);
  void MoveDown(int AId);
  void MoveToTop(int AId);

  // Opens the connections now, before the first item (while a folder walk
  // on the browsing session finds the items): their log-ins overlap it.
  // A connection that cannot be opened now is tried again at its first item.
  void OpenConnections();

  // Ends the queue's work and returns at once: every running item stops
  // wherever it waits and is queued again (unfinished, as Items() tells),
  // no item starts any more, and OnChange is never called again once this
  // has returned. The workers close their
  // connections and end on their own; the destructor joins them, so a
  // caller that must not wait hands the stopped queue to TIdReaper.
  void Stop();

  // Settings for the connections opened from now on (a new password, a
  // certificate accepted again); open ones go on as they are.
  void Refresh(const TIdTransferSettings& ASettings);

  // How many connections may run at once now.
  int Limit() const;
  // Blocks until no item is queued or running (paused ones may stay).
  void WaitUntilSettled();
  // Whether no item is queued or running.
  bool IsSettled() const;
  // With Verify: whether an item was done without a check, the server computing no checksums.
  bool Unverified() const { return FUnverified.load(); }

private:
  struct TEntry {
    TIdQueueItem Item;
    // A queued item does not start before this (a retry's pause).
    std::chrono::steady_clock::time_point NotBefore{};
    // The worker running it, -1 when none.
    int Worker = -1;
    // Its place: entries earlier in the queue have lower ones.
    int64_t Order = 0;
  };
  struct TWorker;
  using TEntries = std::list<TEntry>;

  void Work(TWorker& AWorker);
  // The first queued item whose pause is over and whose local file no
  // running download writes, or end(); ADue gets the earliest end of a pause still running.
  TEntries::iterator NextItem(std::chrono::steady_clock::time_point& ADue);
  TEntries::iterator Find(int AId);
  // Gives AEntry the state AState, keeping FQueued and FUnsettled right.
  void SetState(TEntry& AEntry, TIdQueueState AState);
  // Enters AEntry in FQueued and FUnsettled as its state says, or takes it out of them.
  void Count(TEntry& AEntry);
  void Uncount(const TEntry& AEntry);
  // Moves ALater, the entry right after AEarlier, in front of it.
  void SwapWithPrevious(TEntries::iterator AEarlier, TEntries::iterator ALater);
  // Runs AEntry's item on AWorker's connection with the lock released;
  // returns with the lock held and the item's new state set.
  void RunItem(TWorker& AWorker, TEntries::iterator AEntry, std::unique_lock<std::mutex>& ALock);
  // Sets the outcome of a failed attempt; the lock is held.
  void Fail(TEntry& AEntry, TWorker& AWorker, const std::exception& AError, bool AConnecting);
  // Tells OnChange about AItem (the lock released meanwhile).
  void Notify(const TIdQueueItem& AItem, std::unique_lock<std::mutex>& ALock);
  // Changes the item AId under the lock and tells about it.
  void Change(int AId, const std::function<bool(TEntry&)>& AChange);
  // Asks the worker of a running item to stop it with ARequest; false when it does not run.
  bool StopRunning(const TEntry& AEntry, int ARequest);
  // Starts the workers at the first item.
  void StartWorkers();
  // Opens AWorker's connection ahead of its first item; the lock is held (released meanwhile).
  void OpenAhead(TWorker& AWorker, std::unique_lock<std::mutex>& ALock);

  // Refresh changes it under the lock; each worker takes a copy between items.
  TIdTransferSettings FSettings;
  uint64_t FSettingsRevision = 0;
  // The last Revision stamped on a told copy.
  uint64_t FRevision = 0;
  const int FConnections;
  mutable std::mutex FLock;
  // Held while OnChange runs; Stop takes it to silence the queue.
  std::mutex FCallLock;
  bool FSilenced = false;
  std::condition_variable FWake;
  std::condition_variable FSettledChanged;
  TEntries FEntries;
  // The local paths that running downloads write: an item of one of them
  // waits until that download ends.
  std::set<std::string> FWriting;
  // Every entry by its Id.
  std::unordered_map<int, TEntries::iterator> FById;
  // The queued entries by their Order: the next one is found without
  // passing the finished ones, however many the queue holds.
  std::map<int64_t, TEntries::iterator> FQueued;
  // The lowest and the highest Order given so far.
  int64_t FFirstOrder = 0;
  int64_t FLastOrder = 0;
  // Entries queued or running.
  size_t FUnsettled = 0;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  int FNextId = 1;
  int FLimit;
  bool FStopping = false;
  // OpenConnections was called: workers connect as soon as they start.
  bool FOpenAhead = false;
  std::atomic<bool> FUnverified{false};
};
