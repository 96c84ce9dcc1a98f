// The remote side of a sync: the top folder and everything below it listed
// into a TIdSyncTree, one listing a folder (ListEntries: MLSD where offered,
// checked against LIST for links, else LIST; SFTP's READDIR), never through a
// link. Folders are listed at once on up to Connections sessions: the one
// given, and more that OpenConnection opens, each on a thread of its own and
// used by that thread alone.
#pragma once

#include "IdFTPListItem.h"
#include "IdSyncTree.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TIdRemoteFileSystem;
class TIdStopSignal;

class TIdSyncRemoteWalk {
public:
  TIdSyncRemoteWalk(const TIdSyncExcludes& AExcludes, const TIdSyncLimits& ALimits,
                    const std::atomic<bool>& ACancelled);

  // Opens a session of the walk's own, watching the stop given (Stop).
  std::function<std::unique_ptr<TIdRemoteFileSystem>(const std::shared_ptr<const TIdStopSignal>&)> OpenConnection;
  int Connections = 1;
  // Told each folder listed, one at a time, on the thread that listed it.
  std::function<void(const std::string&)> OnFolder;
  // Raised by a cancel, and by the walk once it is over (a session of its
  // own still logging in then is not waited for): its own sessions watch it.
  std::shared_ptr<TIdStopSignal> Stop;
  // The folders (relative) that the walk starts from; empty: the top folder alone.
  std::vector<std::string> Starts;
  // Whether the walk goes into the subfolder APath (relative) that a listing showed; unset: always.
  std::function<bool(const std::string& APath)> Descend;

  // Lists ARoot (an absolute folder, which the caller found to exist) and
  // everything below it. A listing that fails while its session goes on is
  // recorded as the folder's Unlisted reason; a lost session, a cancel
  // (EIdTransferAborted) or a listing past the limits throws.
  TIdSyncTree Walk(TIdRemoteFileSystem& ARemote, const std::string& ARoot);

  // Whether the server lets the session enter the folder APath, which it
  // then leaves for the folder it was in. Some servers list a missing
  // folder as an empty one (vsftpd); none lets a session enter it.
  static bool Enterable(TIdRemoteFileSystem& ARemote, const std::string& APath);

private:
  struct TFolder {
    std::string Path;
    int Depth = 0;
  };
  void Work(TIdRemoteFileSystem& ASession, bool AGiven);
  // Takes what one listing gave into the tree; the lock is held.
  void Take(const TFolder& AFolder, const std::vector<TIdFTPListItem>& AItems, int64_t AListed);
  void Abandon(std::exception_ptr AError);

  const TIdSyncExcludes& FExcludes;
  const TIdSyncLimits& FLimits;
  const std::atomic<bool>& FCancelled;
  std::string FRoot;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TFolder> FPending;
  // Folders being listed now.
  int FBusy = 0;
  bool FStopped = false;
  std::exception_ptr FError;
  TIdSyncTree FTree;
  size_t FEntries = 0;
  int64_t FListed = 0;
};
