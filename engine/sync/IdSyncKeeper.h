// Keeps a server folder like a local one once a first synchronize has made
// them alike: each batch of local changes that a TIdSyncLocalWatch reports
// is planned (the changed folders alone, the whole tree when changes were
// lost) and run through a transfer queue, until stopped. Deletes only when
// the options ask for them, exactly as a synchronize would. A session lost
// between two batches (a server's idle limit) is opened again, and a batch
// that could not be planned is tried again with the next.
#pragma once

#include "IdSyncPlan.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class TIdRemoteFileSystem;
class TIdStopSignal;
class TIdSyncLocalWatch;
class TIdSyncPlanner;
class TIdSyncRunner;
class TIdTransferQueue;

class TIdSyncKeeper {
public:
  // AOptions: an upload's; the roots as given to the planner.
  TIdSyncKeeper(TIdSyncOptions AOptions, std::string ARemoteRoot, std::string ALocalRoot);
  ~TIdSyncKeeper();
  TIdSyncKeeper(const TIdSyncKeeper&) = delete;
  TIdSyncKeeper& operator=(const TIdSyncKeeper&) = delete;

  // Opens a logged-in session in place of one that was lost.
  std::function<std::unique_ptr<TIdRemoteFileSystem>()> OpenSession;
  // Each transfer checked against the server's checksum where it offers one.
  bool Verify = false;
  // Told on Keep's thread: each batch's plan before it runs (its remarks,
  // its fallback), each step as it ends (the error empty when it was done),
  // and a batch that could not be planned or run, with why.
  std::function<void(const TIdSyncPlan&)> OnPlan;
  std::function<void(const TIdSyncStep&, const std::string& AError)> OnStep;
  std::function<void(const std::string& AError)> OnBatchFailed;

  // Runs batches until Stop. ARemote is the logged-in session to start
  // with (replaced through OpenSession when lost); AQueue carries the
  // transfers and runs nothing else meanwhile. AWholeFirst: the first batch
  // compares the whole tree at once (for a caller whose first synchronize
  // ran before AWatch was made). True when every batch did everything it
  // planned.
  bool Keep(TIdRemoteFileSystem& ARemote, TIdSyncLocalWatch& AWatch, TIdTransferQueue& AQueue,
            bool AWholeFirst = false);
  // Ends Keep from any thread (also from a signal handler: it only raises
  // a signal): the wait for changes at once, a batch that runs after its
  // transfers under way are cancelled.
  void Stop() noexcept;
  // The signal that Stop raises, for the caller's sessions to watch.
  std::shared_ptr<TIdStopSignal> StopSignal() const { return FStop; }

private:
  class TCanceller;

  // Plans and runs one batch; false when it could not be planned or run
  // (AFolders is then kept for the next one). ARetry: the folders of the
  // steps that failed, planned again with the next batch.
  bool Batch(TIdTransferQueue& AQueue, bool AEverything, const std::set<std::string>& AFolders, bool& ADone,
             std::set<std::string>& ARetry);
  // The session to plan on: a new one when the last was lost.
  TIdRemoteFileSystem& Session();
  void ForgetSession();

  const TIdSyncOptions FOptions;
  const std::string FRemoteRoot;
  const std::string FLocalRoot;
  const std::shared_ptr<TIdStopSignal> FStop;
  TIdRemoteFileSystem* FRemote = nullptr;
  std::unique_ptr<TIdRemoteFileSystem> FOwnSession;
  // The planner and the runner of the batch that runs, for the canceller.
  std::mutex FLock;
  TIdSyncPlanner* FPlanner = nullptr;
  // One runner a session: it keeps its place in the queue's OnChange.
  std::unique_ptr<TIdSyncRunner> FRunner;
};
