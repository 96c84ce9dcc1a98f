/*
 * Lists a remote tree breadth-first with one or more sessions that share a queue of pending
 * folders. Walk fills the queue, starts a thread for each extra session and works on the given
 * session itself. Each Work loop takes a folder, lists it without the lock, then hands the result
 * to Take under the lock, which fills the tree and queues the subfolders. The walk ends when
 * nothing is pending and no listing is under way, or when Abandon stops it. Walk joins the threads
 * before it reads the error or gives the tree away.
 */
#include "IdSyncRemoteWalk.h"

#include "IdException.h"
#include "IdPlainFileName.h"
#include "IdRemoteFileSystem.h"
#include "IdStopSignal.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace {

// The link test comes first, so a link with an odd name still counts as a link; the name test
// comes before the folder test, so a bad name is never entered.
TIdSyncNode NodeOf(const TIdFTPListItem& AItem) {
  TIdSyncNode node;
  if (AItem.Kind == ikLink) {
    node.Kind = TIdSyncKind::skLink;
  } else if (!IsPlainFileName(AItem.Name)) {
    node.Kind = TIdSyncKind::skBadName;
  } else if (AItem.Kind == ikFolder) {
    node.Kind = TIdSyncKind::skFolder;
    node.File.Folder = true;
  } else if (AItem.Kind == ikFile) {
    node.Kind = TIdSyncKind::skFile;
    node.File.Size = AItem.Size;
    node.File.Modified = AItem.Modified;
    node.File.Precision = AItem.Modified ? std::max<int64_t>(AItem.ModifiedPrecision, 1) : 1;
  }
  return node;
}

}  // namespace

TIdSyncRemoteWalk::TIdSyncRemoteWalk(const TIdSyncExcludes& AExcludes, const TIdSyncLimits& ALimits,
                                     const std::atomic<bool>& ACancelled)
    : FExcludes(AExcludes), FLimits(ALimits), FCancelled(ACancelled) {}

TIdSyncTree TIdSyncRemoteWalk::Walk(TIdRemoteFileSystem& ARemote, const std::string& ARoot) {
  FRoot = ARoot;
  FPending.clear();
  for (const std::string& start : Starts.empty() ? std::vector<std::string>{""} : Starts)
    FPending.push_back({start, SyncPaths::Depth(start)});
  FTree = {};
  std::vector<std::thread> threads;
  if (OpenConnection) {
    // Counts from 1 because the given session is one of them: 4 opens three more, 25 is cut to 10
    // and opens nine.
    for (int i = 1; i < std::clamp(Connections, 1, 10); ++i) {
      threads.emplace_back([this] {
        std::unique_ptr<TIdRemoteFileSystem> session;
        try {
          session = OpenConnection(Stop);
        } catch (const std::exception&) {
          // The other sessions list what this one would have.
          return;
        }
        if (!session) return;
        if (Stop) session->SetStopSignal(Stop);
        Work(*session, false);
        session->CloseSession();
      });
    }
  }
  Work(ARemote, true);
  {
    // A thread whose session connects only now finds FStopped set in Work and returns without
    // listing.
    std::unique_lock lock(FLock);
    // The walk is over for everyone once the given session has seen it end.
    FStopped = true;
    FWake.notify_all();
  }
  // Sessions still connecting or logging in end at once.
  if (Stop) Stop->Raise();
  for (std::thread& thread : threads) thread.join();
  // A recorded error goes before the cancel test; a cancel after the last listing still throws
  // instead of returning the tree.
  if (FError) std::rethrow_exception(FError);
  if (FCancelled.load()) throw EIdTransferAborted(IdText::TransferAborted);
  return std::move(FTree);
}

// Only a refusal on a live session means no. A lost connection says nothing about the folder, so
// it is thrown on, as is a failure to go back.
bool TIdSyncRemoteWalk::Enterable(TIdRemoteFileSystem& ARemote, const std::string& APath) {
  const std::string back = ARemote.CurrentDir();
  try {
    ARemote.EnterDir(APath);
  } catch (const EIdProtocolReplyError&) {
    if (!ARemote.IsConnected()) throw;
    return false;
  }
  if (!back.empty()) ARemote.EnterDir(back);
  return true;
}

// Called with FLock held. The first error is kept; later ones are mostly its consequences.
void TIdSyncRemoteWalk::Abandon(std::exception_ptr AError) {
  if (!FError) FError = std::move(AError);
  FStopped = true;
  FWake.notify_all();
}

void TIdSyncRemoteWalk::Work(TIdRemoteFileSystem& ASession, bool AGiven) {
  std::unique_lock lock(FLock);
  for (;;) {
    // An empty queue is not the end while FBusy is above 0: a listing under way may still bring
    // subfolders.
    FWake.wait(lock, [this] { return FStopped || !FPending.empty() || FBusy == 0; });
    if (FCancelled.load()) Abandon(std::make_exception_ptr(EIdTransferAborted(IdText::TransferAborted)));
    if (FStopped || FPending.empty()) {
      FWake.notify_all();
      return;
    }
    const TFolder folder = FPending.front();
    FPending.pop_front();
    // Raised under the same lock as the pop; otherwise another session could see nothing pending
    // and nobody busy, and leave early.
    ++FBusy;
    lock.unlock();
    std::vector<TIdFTPListItem> items;
    std::exception_ptr failure;
    std::string refusal;
    const int64_t before = ASession.ListedBytes();
    try {
      items = ASession.ListEntries(SyncPaths::Under(FRoot, folder.Path));
    } catch (const EIdTransferAborted&) {
      failure = std::current_exception();
    } catch (const EIdException& e) {
      // A refusal on a live session costs only this folder; anything else counts as a lost
      // session.
      if (ASession.IsConnected())
        refusal = e.what();
      else
        failure = std::current_exception();
    } catch (...) {
      failure = std::current_exception();
    }
    const int64_t listed = ASession.ListedBytes() - before;
    lock.lock();
    --FBusy;
    if (failure && !AGiven) {
      // A lost session of the walk's own: the others list the folder.
      FPending.push_front(folder);
      FWake.notify_all();
      return;
    }
    if (failure) {
      Abandon(failure);
      continue;
    }
    if (!refusal.empty()) {
      FTree.Unlisted[folder.Path] = refusal;
    } else {
      try {
        Take(folder, items, listed);
      } catch (...) {
        Abandon(std::current_exception());
      }
    }
    FWake.notify_all();
  }
}

void TIdSyncRemoteWalk::Take(const TFolder& AFolder, const std::vector<TIdFTPListItem>& AItems, int64_t AListed) {
  FListed += AListed;
  if (FListed > FLimits.MaxListingBytes)
    throw EIdException("The remote folder's listings are longer than " + std::to_string(FLimits.MaxListingBytes) +
                       " bytes; nothing was planned.");
  if (OnFolder) OnFolder(AFolder.Path);
  std::map<std::string, TIdSyncNode>& entries = FTree.Folders[AFolder.Path];
  for (const TIdFTPListItem& item : AItems) {
    TIdSyncNode node = NodeOf(item);
    const std::string path = SyncPaths::Join(AFolder.Path, item.Name);
    if (node.Kind != TIdSyncKind::skBadName &&
        FExcludes.Excluded(path, item.Name, node.Kind == TIdSyncKind::skFolder)) {
      FTree.HoldsExcluded.insert(AFolder.Path);
      continue;
    }
    // A name listed twice is a link when either line says so, else what it first said.
    const auto [place, added] = entries.emplace(item.Name, node);
    if (!added && node.Kind == TIdSyncKind::skLink) place->second = node;
    if (added && ++FEntries > FLimits.MaxEntries)
      throw EIdException("The remote folder holds more than " + std::to_string(FLimits.MaxEntries) +
                         " files and folders; nothing was planned.");
  }
  // Runs after all items are in, so a folder that a later line shows as a link is not queued.
  for (const auto& [name, node] : entries) {
    if (node.Kind != TIdSyncKind::skFolder) continue;
    const std::string path = SyncPaths::Join(AFolder.Path, name);
    if (Descend && !Descend(path)) continue;
    if (AFolder.Depth + 1 > FLimits.MaxDepth) {
      FTree.Unlisted[path] = "Nested deeper than " + std::to_string(FLimits.MaxDepth) + " folders";
      continue;
    }
    // Counts folders listed, waiting and being listed. With a limit of 100, 60 + 38 + 2 leaves no
    // room for this one.
    if (FTree.Folders.size() + FPending.size() + static_cast<size_t>(FBusy) >= FLimits.MaxFolders)
      throw EIdException("The remote folder holds more than " + std::to_string(FLimits.MaxFolders) +
                         " folders; nothing was planned.");
    FPending.push_back({path, AFolder.Depth + 1});
  }
}
