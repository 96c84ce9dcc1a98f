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
#include <string>

class TIdRemoteFileSystem;
class TIdStopSignal;

class TIdSyncPlanner {
public:
  explicit TIdSyncPlanner(TIdSyncOptions AOptions);

  // Opens one more logged-in session for listing folders at once; unset:
  // every folder is listed on the session given to Plan.
  std::function<std::unique_ptr<TIdRemoteFileSystem>()> OpenConnection;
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

  // Stops a running Plan from another thread: it throws EIdTransferAborted
  // (and so does every later Plan of this planner). The walk's own sessions
  // stop at once; the given one after the listing it is in.
  void Cancel();
  // The signal that Cancel raises. OpenConnection gives it to the sessions
  // it opens, so that a cancel also ends one that is still connecting or
  // logging in (the walk watches it only once it holds the session).
  std::shared_ptr<const TIdStopSignal> StopSignal() const { return FStop; }

private:
  class TComparison;

  TIdSyncTree WalkRemote(TIdRemoteFileSystem& ARemote, const std::string& ARoot, bool ASource);

  TIdSyncOptions FOptions;
  std::atomic<bool> FCancelled{false};
  // Watched by the walk's own sessions.
  const std::shared_ptr<TIdStopSignal> FStop;
};
