// Carries out a TIdSyncPlan: makes the plan's new folders on the target,
// hands the copies and updates to a transfer queue and waits for them, then
// deletes, each file before its folder, exactly what the plan shows and
// nothing else (a path that is no longer what the plan saw is left alone
// and reported). Local changes never leave the local folder, whatever links
// it holds; downloads keep the server's times and uploads set the local
// ones (MFMT, SETSTAT), so that planning again finds nothing to do.
#pragma once

#include "IdFTPListItem.h"
#include "IdQueueItem.h"
#include "IdSyncPlan.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

class TIdRemoteFileSystem;
class TIdTransferQueue;

class TIdSyncRunner {
public:
  // ARemote is a logged-in session for folders and deletes (the queue has
  // sessions of its own); the roots as given to the planner.
  TIdSyncRunner(const TIdSyncOptions& AOptions, TIdRemoteFileSystem& ARemote, std::string ARemoteRoot,
                std::string ALocalRoot);
  ~TIdSyncRunner();
  TIdSyncRunner(const TIdSyncRunner&) = delete;
  TIdSyncRunner& operator=(const TIdSyncRunner&) = delete;

  // Each transfer is checked against the server's checksum where it offers
  // one: handed to the queue (see Watch in IdSyncRunner.cpp).
  bool Verify = false;
  // Told each step as it ends, with why it failed (empty: done), on Run's
  // thread. A new folder that could not be made is told as a copy step of
  // that folder (Folder set, Path "" for the target folder itself).
  std::function<void(const TIdSyncStep&, const std::string& AError)> OnStep;

  // Runs the steps of APlan (all of them, or those whose index is in
  // ASelected), the transfers on AQueue (set to keep times, see
  // TIdTransferQueue::KeepTimes). True when every step was done; the
  // failures are in Failures(). Blocks until the last step has ended.
  // AQueue runs nothing else when Run starts: Run puts a handler of its
  // own in front of AQueue.OnChange (the one set before is still called).
  // Items that the queue leaves paused count as failed once it has settled.
  bool Run(const TIdSyncPlan& APlan, TIdTransferQueue& AQueue, const std::vector<size_t>& ASelected = {});
  // Stops a running Run from another thread: the queue's unfinished items are cancelled.
  void Cancel();

  // Run in two parts, for a caller that queues the transfers itself and
  // must not block while they run (the window's queue). Each part blocks the
  // thread that calls it, and the runner is used by one thread at a time.
  // PrepareTransfers makes the folders that the chosen steps need and
  // returns the chosen copies and updates as queue items, each with its
  // step (those that cannot go have failed: their folder was not made, or
  // is no longer what the plan saw). RunDeletes, once the transfers have
  // ended, deletes what the chosen steps delete, each file before its folder.
  using TQueued = std::pair<const TIdSyncStep*, TIdQueueItem>;
  std::vector<TQueued> PrepareTransfers(const TIdSyncPlan& APlan, const std::vector<size_t>& ASelected = {});
  void RunDeletes(const TIdSyncPlan& APlan, const std::vector<size_t>& ASelected = {});

  struct TFailure {
    TIdSyncStep Step;
    std::string Error;
  };
  const std::vector<TFailure>& Failures() const { return FFailures; }

private:
  struct TWatch;
  struct TTell;

  bool Download() const;
  // The steps of APlan that ASelected names (all when empty), in the plan's order.
  static std::vector<const TIdSyncStep*> Chosen(const TIdSyncPlan& APlan, const std::vector<size_t>& ASelected);
  // Whether the copy AStep can be queued; if not, it has failed.
  bool Queueable(const TIdSyncStep& AStep, const std::set<std::string>& AFailedFolders);
  std::set<std::string> FailedFolders() const;
  void Fail(const TIdSyncStep& AStep, const std::string& AError);
  void Done(const TIdSyncStep& AStep);
  // Makes the target folder when it is missing, then the new folders (all,
  // or those that the chosen copies go into); false when the target folder
  // could not be made (every step has failed then).
  bool MakeFolders(const TIdSyncPlan& APlan, const std::vector<const TIdSyncStep*>& ASteps, bool AAll);
  // Each returns why it failed, empty when done.
  std::string MakeLocalRoot();
  std::string MakeRemoteRoot();
  std::string MakeLocalFolder(const std::string& APath);
  std::string MakeRemoteFolder(const std::string& APath);
  void Transfer(const std::vector<const TIdSyncStep*>& ASteps, TIdTransferQueue& AQueue);
  TIdQueueItem ItemOf(const TIdSyncStep& AStep) const;
  // Whether the local folder AFolder (relative) is reached from the top
  // folder through folders alone, no link on the way.
  bool LocalFolderPlain(const std::string& AFolder);
  void Watch(TIdTransferQueue& AQueue);
  // Waits until every item of ARunning (by Id) has ended, telling each.
  void Await(TIdTransferQueue& AQueue, std::map<int, const TIdSyncStep*>& ARunning);
  void TakeUnended(TIdTransferQueue& AQueue, std::map<int, const TIdSyncStep*>& ARunning);
  void Ended(const TIdSyncStep& AStep, const TIdQueueItem& AItem);
  void Delete(const std::vector<const TIdSyncStep*>& ASteps);
  std::string DeleteLocal(const TIdSyncStep& AStep);
  std::string DeleteRemote(const TIdSyncStep& AStep);
  // The listing of the remote folder AFolder (relative), listed once.
  const std::vector<TIdFTPListItem>& RemoteListing(const std::string& AFolder);
  // The remote entry APath (relative) as its folder's listing shows it.
  std::optional<TIdFTPListItem> RemoteEntry(const std::string& APath);
  // Whether every name of AFolder (relative) is a folder, none a link.
  bool RemoteFolderPlain(const std::string& AFolder);

  TIdSyncOptions FOptions;
  TIdRemoteFileSystem& FRemote;
  std::string FRemoteRoot;
  std::string FLocalRoot;
  std::vector<TFailure> FFailures;
  std::atomic<bool> FCancelled{false};
  std::shared_ptr<TWatch> FWatch;
  // The steps that have ended, done or not.
  std::set<const TIdSyncStep*> FEnded;
  // The remote folders listed for deletes, by their relative paths.
  std::map<std::string, std::vector<TIdFTPListItem>> FListed;
  // LocalFolderPlain's answers, by relative path.
  std::map<std::string, bool> FLocalFolders;
};
