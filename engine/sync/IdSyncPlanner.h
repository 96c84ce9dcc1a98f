// Compares a local folder with a remote one and plans what makes the target
// hold what the source holds (TIdSyncPlan), changing nothing on either side.
// Neither walk follows a link: a link on either side is a remark, never a
// step. Remote folders are listed on the session given and, when
// OpenConnection is set, on up to Connections sessions of their own at once.
#pragma once

#include "IdSyncPlan.h"
#include "IdSyncTree.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class TIdRemoteFileSystem;
class TIdStopSignal;

class TIdSyncPlanner {
public:
  explicit TIdSyncPlanner(TIdSyncOptions AOptions);

  // Opens one more logged-in session for listing folders at once, its
  // every wait (the connect and the log-in too) watching AStop, which a
  // cancel raises and so does the walk's end; unset: every folder is listed
  // on the session given to Plan.
  using TOpenConnection =
      std::function<std::unique_ptr<TIdRemoteFileSystem>(const std::shared_ptr<const TIdStopSignal>& AStop)>;
  TOpenConnection OpenConnection;
  // Sessions that list at once, the one given to Plan included (1 to 10).
  int Connections = 1;
  // Told each remote folder listed (its path relative to the two folders),
  // for progress: one at a time, on the thread that listed it.
  std::function<void(const std::string&)> OnFolder;
  // The checksum of a local file (IdFileChecksum unless a test answers).
  using TLocalChecksum = std::function<std::string(const std::string& AAlgorithm, const std::string& ALocalPath)>;
  TLocalChecksum LocalChecksum;
  // How far each walk may go (a hostile listing cannot make it hold more).
  TIdSyncLimits Limits;

  // Plans the sync of ALocalRoot (a local folder) with ARemoteRoot (an
  // absolute remote path) in the options' direction. A missing target
  // folder is no error: everything is a copy (NewTargetRoot). A missing or
  // unlistable source folder, or a link in either folder's place, throws
  // EIdException. Checksums (scChecksum) are asked on ARemote.
  TIdSyncPlan Plan(TIdRemoteFileSystem& ARemote, const std::string& ARemoteRoot, const std::string& ALocalRoot);

  // Plans an upload again after local changes, when the server's folder was
  // like the local one before them (a plan ran): the entries of AFolders
  // (relative folders that changed, "" the top) are compared, a folder
  // among them that the server lacks with everything in it, and nothing
  // else. The server lists those folders alone (with Delete also the
  // folders it holds that the local folder no longer does), so the plan
  // costs a listing a changed folder, not one a folder of the tree. A
  // server folder that is gone is planned whole, as Plan does.
  TIdSyncPlan PlanChanges(TIdRemoteFileSystem& ARemote, const std::string& ARemoteRoot, const std::string& ALocalRoot,
                          const std::set<std::string>& AFolders);

  // Stops a running Plan from another thread: it throws EIdTransferAborted
  // (and so does every later Plan of this planner). The walk's own sessions
  // stop at once, also while they connect; the given one after the listing
  // it is in.
  void Cancel();

private:
  class TComparison;

  // The server's tree of ARoot; with AScope, the folders of AScope alone and
  // those below them that ADescend lets the walk go into.
  TIdSyncTree WalkRemote(TIdRemoteFileSystem& ARemote, const std::string& ARoot, bool ASource,
                         const std::set<std::string>* AScope = nullptr,
                         std::function<bool(const std::string&)> ADescend = {});
  TIdSyncTree WalkLocal(const std::string& ALocalRoot);

  TIdSyncOptions FOptions;
  std::atomic<bool> FCancelled{false};
  // Watched by the running walk's own sessions (one a walk).
  std::mutex FStopLock;
  std::shared_ptr<TIdStopSignal> FStop;
};
