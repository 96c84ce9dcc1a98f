/*
 * Keeps a local and a remote folder in step until stopped. Keep runs on the caller's thread: it
 * waits for changes, and Batch plans them and runs the plan over the connection that Session
 * supplies. Work that failed is carried into the next batch. A helper thread lives as long as Keep
 * does and cancels the plan or run under way when Stop raises the signal; FLock guards the planner
 * and runner pointers that both threads use.
 */
#include "IdSyncKeeper.h"

#include "IdException.h"
#include "IdRemoteFileSystem.h"
#include "IdStopSignal.h"
#include "IdSyncLocalWatch.h"
#include "IdSyncPlanner.h"
#include "IdSyncRunner.h"
#include "IdSyncTree.h"

#include <cerrno>
#include <optional>
#include <poll.h>
#include <thread>
#include <utility>

// Waits beside Keep for the stop, and cancels the planner or the runner
// that works then: Stop itself may only raise the signal.
class TIdSyncKeeper::TCanceller {
public:
  explicit TCanceller(TIdSyncKeeper& AKeeper) : FKeeper(AKeeper), FThread([this] { Run(); }) {}
  ~TCanceller() {
    FDone.Raise();
    FThread.join();
  }
  TCanceller(const TCanceller&) = delete;
  TCanceller& operator=(const TCanceller&) = delete;

private:
  void Run() {
    pollfd waits[2] = {{FKeeper.FStop->Descriptor().Get(), POLLIN, 0}, {FDone.Descriptor().Get(), POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    if (!FKeeper.FStop->Raised()) return;
    std::lock_guard lock(FKeeper.FLock);
    if (FKeeper.FPlanner) FKeeper.FPlanner->Cancel();
    if (FKeeper.FRunner) FKeeper.FRunner->Cancel();
  }

  TIdSyncKeeper& FKeeper;
  TIdStopSignal FDone;
  // Declared last, so that FDone exists before the thread starts to poll it.
  std::thread FThread;
};

TIdSyncKeeper::TIdSyncKeeper(TIdSyncOptions AOptions, std::string ARemoteRoot, std::string ALocalRoot)
    : FOptions(std::move(AOptions)),
      FRemoteRoot(std::move(ARemoteRoot)),
      FLocalRoot(std::move(ALocalRoot)),
      FStop(std::make_shared<TIdStopSignal>()) {}

TIdSyncKeeper::~TIdSyncKeeper() = default;

void TIdSyncKeeper::Stop() noexcept { FStop->Raise(); }

bool TIdSyncKeeper::Keep(TIdRemoteFileSystem& ARemote, TIdSyncLocalWatch& AWatch, TIdTransferQueue& AQueue,
                         bool AWholeFirst) {
  FRemote = &ARemote;
  const TCanceller canceller(*this);
  bool allDone = true;
  // What a batch that failed left to do, done with the next.
  bool everything = AWholeFirst;
  std::set<std::string> pending;
  for (bool wait = !AWholeFirst; !FStop->Raised(); wait = true) {
    if (wait) {
      const std::optional<TIdSyncChanges> changes = AWatch.Wait(*FStop);
      if (!changes) break;
      everything = everything || changes->Everything;
      pending.insert(changes->Folders.begin(), changes->Folders.end());
    }
    bool done = true;
    std::set<std::string> retry;
    // After a failed batch pending keeps its folders, so "a" left over and "b" newly changed are
    // planned together. After a finished one only the folders of failed steps stay.
    if (Batch(AQueue, everything, pending, done, retry)) {
      everything = false;
      pending = std::move(retry);
    }
    allDone = allDone && done;
  }
  // Declared after canceller and so released before it is destroyed: its destructor joins a thread
  // that may be waiting for this lock.
  std::lock_guard lock(FLock);
  FRunner.reset();
  FRemote = nullptr;
  FOwnSession.reset();
  return allDone;
}

// Returns false only when the work has to be kept for the next batch. An exception after a stop
// gives true and is not reported as a failure.
bool TIdSyncKeeper::Batch(TIdTransferQueue& AQueue, bool AEverything, const std::set<std::string>& AFolders,
                          bool& ADone, std::set<std::string>& ARetry) {
  // A session lost while idle (the server's limit) is opened again once.
  for (int attempt = 0;; ++attempt) {
    TIdSyncPlanner planner(FOptions);
    try {
      TIdRemoteFileSystem& remote = Session();
      {
        std::lock_guard lock(FLock);
        FPlanner = &planner;
      }
      // Checked after FPlanner is set: a stop raised earlier may have found nothing to cancel, and
      // one raised later finds the planner.
      if (FStop->Raised()) throw EIdTransferAborted(IdText::TransferAborted);
      TIdSyncPlan plan = AEverything ? planner.Plan(remote, FRemoteRoot, FLocalRoot)
                                     : planner.PlanChanges(remote, FRemoteRoot, FLocalRoot, AFolders);
      {
        std::lock_guard lock(FLock);
        FPlanner = nullptr;
      }
      if (OnPlan) OnPlan(plan);
      if (plan.Steps.empty() && plan.NewFolders.empty() && !plan.NewTargetRoot) return true;
      ADone = FRunner->Run(plan, AQueue) && ADone;
      // What failed is planned again with the next changes.
      for (const TIdSyncRunner::TFailure& failure : FRunner->Failures())
        ARetry.insert(failure.Step.Path.empty() ? "" : SyncPaths::ParentOf(failure.Step.Path));
      return true;
    } catch (const EIdException& e) {
      {
        std::lock_guard lock(FLock);
        FPlanner = nullptr;
      }
      if (FStop->Raised()) return true;
      const bool lost = FRemote == nullptr || !FRemote->IsConnected();
      if (lost) ForgetSession();
      // The second try begins with Session opening a new connection. An OpenSession that fails
      // also lands here, so a batch calls it twice at most.
      if (lost && attempt == 0 && OpenSession) continue;
      ADone = false;
      if (OnBatchFailed) OnBatchFailed(e.what());
      return false;
    }
  }
}

TIdRemoteFileSystem& TIdSyncKeeper::Session() {
  // Closed while idle (a server's limit): a new one, without a failed listing first.
  if (FRemote && !FRemote->IsConnected() && OpenSession) ForgetSession();
  if (!FRemote) {
    if (!OpenSession) throw EIdException("The session to the server was lost.");
    std::unique_ptr<TIdRemoteFileSystem> session = OpenSession();
    if (!session) throw EIdException("The session to the server was lost.");
    session->SetStopSignal(FStop);
    FOwnSession = std::move(session);
    FRemote = FOwnSession.get();
  }
  std::lock_guard lock(FLock);
  // Made once per session and kept over the batches. Verify and OnStep are handed over only here,
  // so setting them later waits for the next runner.
  if (!FRunner) {
    FRunner = std::make_unique<TIdSyncRunner>(FOptions, *FRemote, FRemoteRoot, FLocalRoot);
    FRunner->Verify = Verify;
    FRunner->OnStep = OnStep;
  }
  return *FRemote;
}

// The runner goes first, as it was built on the remote that FOwnSession may own. A session passed
// in to Keep is only let go, not destroyed.
void TIdSyncKeeper::ForgetSession() {
  std::lock_guard lock(FLock);
  FRunner.reset();
  FRemote = nullptr;
  FOwnSession.reset();
}
