/*
 * Turns two folder trees into a list of steps without changing either side. Plan walks both sides
 * whole, while PlanChanges walks the local side whole but lists on the server little more than the
 * changed folders; both then hand the trees to TComparison as source and target, so one comparison
 * serves uploads and downloads. A folder that could not be read is kept apart from an empty one
 * throughout, because an empty source would have the target's files deleted. Cancel reaches a
 * running plan from another thread through a flag, which the local walk polls, and the stop signal
 * given to the remote walk.
 */
#include "IdSyncPlanner.h"

#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdFileChecksum.h"
#include "IdRemoteFileSystem.h"
#include "IdStopSignal.h"
#include "IdSyncLocalWalk.h"
#include "IdSyncRemoteWalk.h"

#include <algorithm>
#include <set>

namespace {

// Fall looks for a text inside what was already said, so none of these texts may be a part of
// another.
constexpr const char* KNoTimes = "The server keeps no modification times: files of the same size count as the same.";
constexpr const char* KCannotSetTimes =
    "The server cannot set modification times: a file counts as changed when its size differs or it is newer than "
    "the server's copy.";
constexpr const char* KNoChecksums = "The server computes no checksums: files are compared by size and time.";

// Stands in for a folder without a listing; being a named const map, it can be bound by reference
// without copying the real entries beside it.
const std::map<std::string, TIdSyncNode> KNothing;

}  // namespace

// Compares the two trees folder by folder and writes the plan.
class TIdSyncPlanner::TComparison {
public:
  // Keeps references to the options, trees and roots, so these must outlive Run. A missing target
  // drops the scope: everything in the source is then new and must be planned, not the changed
  // folders alone. FScope reads FTarget for this and so has to stay declared after it.
  TComparison(const TIdSyncOptions& AOptions, const TIdSyncTree& ASource, const TIdSyncTree& ATarget,
              TIdRemoteFileSystem& ARemote, const std::string& ARemoteRoot, const std::string& ALocalRoot,
              TLocalChecksum ALocalChecksum, const std::set<std::string>* AScope = nullptr)
      : FOptions(AOptions),
        FSource(ASource),
        FTarget(ATarget),
        FRemote(ARemote),
        FRemoteRoot(ARemoteRoot),
        FLocalRoot(ALocalRoot),
        FDownload(AOptions.Direction == TIdSyncDirection::sdDownload),
        FLocalChecksum(std::move(ALocalChecksum)),
        FScope(FTarget.Missing ? nullptr : AScope) {}

  // Moves the plan out at its end, so it serves for one call.
  TIdSyncPlan Run() {
    FPlan.NewTargetRoot = FTarget.Missing;
    if (FOptions.Compare == TIdSyncCompare::scChecksum) {
      FAlgorithm = FRemote.ChecksumAlgorithm();
      if (FAlgorithm.empty()) Fall(KNoChecksums);
    }
    // On such a server an uploaded file carries the time of its upload. A checksum compare can end
    // in the times as well, so only a compare by size skips this.
    if (!FDownload && FOptions.Compare != TIdSyncCompare::scSize && !FRemote.Offers().SetTimes) {
      FUploadKeepsNoTimes = true;
      Fall(KCannotSetTimes);
    }
    // The set's order puts "a" before "a/b". If "a" is new, it is planned first with all that is
    // in it, and Covered then skips "a/b", which would otherwise be planned as a folder the target
    // already has.
    if (FScope) {
      for (const std::string& folder : *FScope)
        if (!Covered(folder)) Folder(folder, false);
    } else {
      Folder("", FTarget.Missing);
    }
    // Deletes were gathered apart during the walk so that they come after every copy and update.
    FPlan.Steps.insert(FPlan.Steps.end(), FDeletes.begin(), FDeletes.end());
    return std::move(FPlan);
  }

private:
  // Where a side is: "local" or "on the server".
  std::string SideText(bool ASource) const { return ASource == FDownload ? "on the server" : "local"; }

  void Remark(const std::string& APath, const std::string& AText) { FPlan.Remarks.push_back({APath, AText}); }

  void Fall(const std::string& AText) {
    if (FPlan.Fallback.find(AText) != std::string::npos) return;
    if (!FPlan.Fallback.empty()) FPlan.Fallback += ' ';
    FPlan.Fallback += AText;
  }

  // The remark for an entry that is no file or folder of a plain name; false when it is one.
  bool RemarkOdd(const std::string& APath, const TIdSyncNode& ANode, bool ASource) {
    switch (ANode.Kind) {
      case TIdSyncKind::skLink:
        Remark(APath, "A link " + SideText(ASource) + "; links are not followed. Left alone.");
        return true;
      case TIdSyncKind::skOther:
        Remark(APath, "Neither a file nor a folder " + SideText(ASource) + ". Left alone.");
        return true;
      case TIdSyncKind::skBadName: Remark(APath, std::string(BatchNames::KNotPlainName)); return true;
      default: return false;
    }
  }

  void Unlisted(const std::string& APath, const std::string& AReason, bool ASource) {
    Remark(APath.empty() ? "." : APath,
           "Cannot be listed " + SideText(ASource) + ": " + BatchNames::OneLine(AReason) + "; nothing done in it.");
  }

  // Whether the folder APath was planned already: itself, or a new folder it is in.
  bool Covered(const std::string& APath) const {
    // For "a/b/c" this looks for "a/b", "a" and then the top among the new folders. The visited
    // set alone is not enough: an unlisted subfolder is remarked by its parent without being
    // visited, and would be remarked again.
    if (FVisited.count(APath)) return true;
    for (std::string folder = APath; !folder.empty();) {
      folder = SyncPaths::ParentOf(folder);
      if (FNew.count(folder)) return true;
    }
    return false;
  }

  // Plans the folder APath, which the source lists; ANew: the target lacks it.
  void Folder(const std::string& APath, bool ANew) {
    // Noted before the checks below, so that a folder that cannot be listed is remarked once even
    // when the scope names it too.
    FVisited.insert(APath);
    if (ANew) FNew.insert(APath);
    // Must come before the entries are looked up: an unlisted source would pass for an empty one,
    // and with Delete set all the target holds there would be planned for deletion.
    if (const auto reason = FSource.Unlisted.find(APath); reason != FSource.Unlisted.end())
      return Unlisted(APath, reason->second, true);
    // Taken for empty, an unlisted target would have every source file copied over what it may
    // already hold.
    if (!ANew)
      if (const auto reason = FTarget.Unlisted.find(APath); reason != FTarget.Unlisted.end())
        return Unlisted(APath, reason->second, false);
    const auto source = FSource.Folders.find(APath);
    const auto& sourceEntries = source == FSource.Folders.end() ? KNothing : source->second;
    const auto target = ANew ? FTarget.Folders.end() : FTarget.Folders.find(APath);
    const auto& targetEntries = target == FTarget.Folders.end() ? KNothing : target->second;
    // Both sides' names in one sorted set: each name is met once, and at least one of its two
    // nodes below is not null.
    std::set<std::string> names;
    for (const auto& entry : sourceEntries) names.insert(entry.first);
    for (const auto& entry : targetEntries) names.insert(entry.first);
    std::vector<std::pair<std::string, bool>> subfolders;
    std::vector<std::pair<std::string, const TIdSyncNode*>> goneFolders;
    for (const std::string& name : names) {
      const std::string path = SyncPaths::Join(APath, name);
      const auto s = sourceEntries.find(name);
      const auto t = targetEntries.find(name);
      const TIdSyncNode* sourceNode = s == sourceEntries.end() ? nullptr : &s->second;
      const TIdSyncNode* targetNode = t == targetEntries.end() ? nullptr : &t->second;
      // Only a source folder facing a folder or nothing is gone into. Facing a file or a link, it
      // falls through to Entry, which leaves it alone with a remark.
      if (sourceNode && sourceNode->Kind == TIdSyncKind::skFolder &&
          (!targetNode || targetNode->Kind == TIdSyncKind::skFolder)) {
        subfolders.emplace_back(name, targetNode == nullptr);
        continue;
      }
      // The target's own folders go after the files beside them.
      if (!sourceNode && targetNode->Kind == TIdSyncKind::skFolder) {
        // Without Delete, a folder that only the target holds is passed over without a remark.
        if (FOptions.Delete) goneFolders.emplace_back(path, targetNode);
        continue;
      }
      Entry(path, sourceNode, targetNode);
    }
    for (const auto& [path, node] : goneFolders) DeleteFolder(path, node->File);
    for (const auto& [name, isNew] : subfolders) {
      const std::string path = SyncPaths::Join(APath, name);
      // Checked here although Folder checks it too, because by then the path would be in
      // NewFolders and an empty folder would be made for a source nobody could read.
      if (const auto reason = FSource.Unlisted.find(path); reason != FSource.Unlisted.end()) {
        Unlisted(path, reason->second, true);
        continue;
      }
      // Changes alone: a folder the server did not list is as it was.
      if (FScope && !isNew && !FTarget.Folders.count(path) && !FTarget.Unlisted.count(path)) continue;
      // Added before going down, so parents precede children: a new "a" holding "b" gives "a",
      // then "a/b".
      if (isNew) FPlan.NewFolders.push_back(path);
      Folder(path, isNew);
    }
  }

  // One name that is not a folder on both sides (nor a source folder the target lacks).
  void Entry(const std::string& APath, const TIdSyncNode* ASource, const TIdSyncNode* ATarget) {
    // Both sides are looked at before deciding, so a link on each side gives two remarks. An odd
    // entry on either side rules out every step for the name, a delete included.
    const bool oddSource = ASource && RemarkOdd(APath, *ASource, true);
    const bool oddTarget = ATarget && RemarkOdd(APath, *ATarget, false);
    if (oddSource || oddTarget) return;
    if (!ASource) {
      // The target is a regular file here, since Folder has taken out the folders that only the
      // target holds.
      if (FOptions.Delete) FDeletes.push_back({TIdSyncAction::saDelete, APath, false, std::nullopt, ATarget->File});
      return;
    }
    if (!ATarget) {
      FPlan.Steps.push_back({TIdSyncAction::saCopy, APath, false, ASource->File, std::nullopt});
      return;
    }
    if (ASource->Kind != ATarget->Kind) {
      Remark(APath, "A file on one side and a folder on the other. Left alone.");
      return;
    }
    // Both are files by now, as Folder handles a pair of folders itself. With a checksum compare
    // this may ask the server and read the local file.
    if (Changed(APath, ASource->File, ATarget->File))
      FPlan.Steps.push_back({TIdSyncAction::saUpdate, APath, false, ASource->File, ATarget->File});
  }

  bool Changed(const std::string& APath, const TIdSyncFile& ASource, const TIdSyncFile& ATarget) {
    // A size of -1 is unknown and decides nothing. Two known sizes that differ settle the matter
    // in every mode, which also spares computing checksums.
    if (ASource.Size >= 0 && ATarget.Size >= 0 && ASource.Size != ATarget.Size) return true;
    switch (FOptions.Compare) {
      case TIdSyncCompare::scSize: return false;
      case TIdSyncCompare::scChecksum:
        if (!FAlgorithm.empty()) {
          try {
            // The checksums alone decide when both can be had; the times are then not looked at.
            return FRemote.Checksum(SyncPaths::Under(FRemoteRoot, APath)) !=
                   FLocalChecksum(FAlgorithm, SyncPaths::Under(FLocalRoot, APath));
          } catch (const EIdTransferAborted&) {
            // A cancel has to end the planning and must not be taken for a missing checksum by the
            // handler below.
            throw;
          } catch (const EIdException& e) {
            // With the session lost, the files that follow could not be asked about either, so the
            // error ends the plan.
            if (!FRemote.IsConnected()) throw;
            Remark(APath, "No checksum: " + BatchNames::OneLine(e.what()) + "; compared by size and time.");
          }
        }
        return NewerSource(APath, ASource, ATarget);
      case TIdSyncCompare::scTime: break;
    }
    return NewerSource(APath, ASource, ATarget);
  }

  bool NewerSource(const std::string& APath, const TIdSyncFile& ASource, const TIdSyncFile& ATarget) {
    // Without both times there is nothing to order the files by: the file counts as unchanged, and
    // the plan's fallback text says so.
    if (!ASource.Modified || !ATarget.Modified) {
      Fall(KNoTimes);
      return false;
    }
    // The coarser side sets the margin. A local time (1) against a LIST time (60) must be at least
    // 60 seconds ahead to count as newer: 59 is no change, 60 is an update. Two exact sides need
    // one second.
    const int64_t precision = std::max(ASource.Precision, ATarget.Precision);
    const int64_t ahead = *ASource.Modified - *ATarget.Modified;
    if (ahead >= precision) return true;
    // A server that keeps no times makes every upload newer than its source.
    if (-ahead >= precision && !FUploadKeepsNoTimes)
      Remark(APath, "Newer on the target than on the source, of the same size. Left alone.");
    return false;
  }

  // Plans the delete of the target's folder APath and everything in it,
  // each folder after what it holds; a folder that holds anything left
  // alone stays. True when the folder itself is deleted.
  bool DeleteFolder(const std::string& APath, const TIdSyncFile& AFolder) {
    // What it holds is unknown, so nothing in it is deleted, and the false keeps its parents as
    // well.
    if (const auto reason = FTarget.Unlisted.find(APath); reason != FTarget.Unlisted.end()) {
      Unlisted(APath, reason->second, false);
      return false;
    }
    const auto target = FTarget.Folders.find(APath);
    const auto& entries = target == FTarget.Folders.end() ? KNothing : target->second;
    // Excluded entries are not in the tree, so this set is the only sign that the folder would not
    // be empty after the deletes.
    bool emptied = FTarget.HoldsExcluded.count(APath) == 0;
    for (const auto& [name, node] : entries) {
      const std::string path = SyncPaths::Join(APath, name);
      if (RemarkOdd(path, node, false))
        emptied = false;
      else if (node.Kind == TIdSyncKind::skFile)
        FDeletes.push_back({TIdSyncAction::saDelete, path, false, std::nullopt, node.File});
    }
    // A second pass, so a folder's own files go before its subfolders. If "old" holds "a.txt" and
    // "sub", and "sub" holds "b.txt" and a link, both files are deleted while "old/sub" and "old"
    // stay. Every subfolder is gone through even when the folder is already known to stay.
    for (const auto& [name, node] : entries)
      if (node.Kind == TIdSyncKind::skFolder && !DeleteFolder(SyncPaths::Join(APath, name), node.File)) emptied = false;
    if (emptied) FDeletes.push_back({TIdSyncAction::saDelete, APath, true, std::nullopt, AFolder});
    return emptied;
  }

  const TIdSyncOptions& FOptions;
  const TIdSyncTree& FSource;
  const TIdSyncTree& FTarget;
  TIdRemoteFileSystem& FRemote;
  const std::string& FRemoteRoot;
  const std::string& FLocalRoot;
  const bool FDownload;
  TLocalChecksum FLocalChecksum;
  // Set by Run for uploads; it silences the remark on newer targets, which would otherwise come up
  // for unchanged files.
  bool FUploadKeepsNoTimes = false;
  // Empty unless checksums were asked for and the server computes them; Changed then goes by size
  // and time.
  std::string FAlgorithm;
  TIdSyncPlan FPlan;
  std::vector<TIdSyncStep> FDeletes;
  // The folders to compare when only they changed (null: the whole tree).
  const std::set<std::string>* FScope;
  // The folders planned, and those of them that the target lacks.
  std::set<std::string> FVisited;
  std::set<std::string> FNew;
};

namespace {

// Whether ATree holds the folder APath (relative).
bool HoldsFolder(const TIdSyncTree& ATree, const std::string& APath) {
  // Asks the parent's listing, not the folder's own, so a folder that is there but could not be
  // listed still counts as held. A link of that name does not.
  const auto folder = ATree.Folders.find(SyncPaths::ParentOf(APath));
  if (folder == ATree.Folders.end()) return false;
  const auto entry = folder->second.find(SyncPaths::NameOf(APath));
  return entry != folder->second.end() && entry->second.Kind == TIdSyncKind::skFolder;
}

}  // namespace

TIdSyncPlanner::TIdSyncPlanner(TIdSyncOptions AOptions) : FOptions(std::move(AOptions)) {}

TIdSyncPlan TIdSyncPlanner::Plan(TIdRemoteFileSystem& ARemote, const std::string& ARemoteRoot,
                                 const std::string& ALocalRoot) {
  const bool download = FOptions.Direction == TIdSyncDirection::sdDownload;
  const std::string remoteRoot = SyncPaths::Trimmed(ARemoteRoot);
  const std::string localRoot = SyncPaths::Trimmed(ALocalRoot);
  const TIdSyncTree local = WalkLocal(localRoot);
  // The local side is walked first, so this fails before the server is asked for anything. Going
  // on would treat a missing source as an empty one.
  if (local.Missing && !download) throw EIdException("The local folder " + localRoot + " does not exist.");
  const TIdSyncTree remote = WalkRemote(ARemote, remoteRoot, download);
  const TIdSyncTree& source = download ? remote : local;
  const TIdSyncTree& target = download ? local : remote;
  // A LocalChecksum set by the caller takes the place of IdFileChecksum. Both trees live until Run
  // returns, as the comparison only refers to them.
  return TComparison(FOptions, source, target, ARemote, remoteRoot, localRoot,
                     LocalChecksum ? LocalChecksum : TLocalChecksum(IdFileChecksum))
      .Run();
}

TIdSyncPlan TIdSyncPlanner::PlanChanges(TIdRemoteFileSystem& ARemote, const std::string& ARemoteRoot,
                                        const std::string& ALocalRoot, const std::set<std::string>& AFolders) {
  if (FOptions.Direction != TIdSyncDirection::sdUpload)
    throw EIdException("Only an upload is planned from the local folder's changes.");
  const std::string remoteRoot = SyncPaths::Trimmed(ARemoteRoot);
  const std::string localRoot = SyncPaths::Trimmed(ALocalRoot);
  const TIdSyncTree local = WalkLocal(localRoot);
  if (local.Missing) throw EIdException("The local folder " + localRoot + " does not exist.");
  // A folder gone since is told as a change of its parent.
  std::set<std::string> scope;
  // Drops folders that the local tree no longer holds. If "a/b" was deleted, it is the entry "a"
  // in the set that leads to its removal on the server.
  for (const std::string& folder : AFolders)
    if (folder.empty() || HoldsFolder(local, folder)) scope.insert(folder);
  // Nothing left to compare gives an empty plan without a word to the server.
  if (scope.empty()) return {};
  // Only what the server holds and the local folder no longer does is listed below the changed folders.
  const auto descend = [this, &local, &scope](const std::string& APath) {
    // If "a" changed and the server's "a" holds "keep" and "old" while the local one holds only
    // "keep", then "old" is listed so that its files can be deleted one by one, and "keep" is not.
    // The comparison passes over "keep" because the remote tree has neither a listing nor a
    // failure for it. Folders of the scope are starting points of their own.
    return FOptions.Delete && !scope.count(APath) && !HoldsFolder(local, APath);
  };
  // Comes back marked as missing when the remote folder is gone; the comparison then ignores the
  // scope and plans the whole tree.
  const TIdSyncTree remote = WalkRemote(ARemote, remoteRoot, false, &scope, descend);
  return TComparison(FOptions, local, remote, ARemote, remoteRoot, localRoot,
                     LocalChecksum ? LocalChecksum : TLocalChecksum(IdFileChecksum), &scope)
      .Run();
}

TIdSyncTree TIdSyncPlanner::WalkLocal(const std::string& ALocalRoot) {
  // A named object because the walk keeps a reference to it.
  const TIdSyncExcludes excludes(FOptions.Excludes);
  return TIdSyncLocalWalk(excludes, Limits, FCancelled).Walk(ALocalRoot);
}

TIdSyncTree TIdSyncPlanner::WalkRemote(TIdRemoteFileSystem& ARemote, const std::string& ARoot, bool ASource,
                                       const std::set<std::string>* AScope,
                                       std::function<bool(const std::string&)> ADescend) {
  std::optional<TIdFTPListItem> top;
  if (ARoot != "/") {
    try {
      // Stays unset when the server refuses or does not show the folder; with the session still
      // open, that is not yet an error.
      top = ARemote.Stat(ARoot);
    } catch (const EIdProtocolReplyError&) {
      // Its parent cannot be listed (or is missing): the listing below tells.
      if (!ARemote.IsConnected()) throw;
    }
    if (top && top->Kind == ikLink)
      throw EIdException("The remote folder " + ARoot + " is a link; links are not followed.");
    if (top && top->Kind == ikFile) throw EIdException("The remote path " + ARoot + " is no folder.");
  }
  const TIdSyncExcludes excludes(FOptions.Excludes);
  TIdSyncRemoteWalk walk(excludes, Limits, FCancelled);
  walk.OpenConnection = OpenConnection;
  walk.Connections = Connections;
  walk.OnFolder = OnFolder;
  walk.Stop = std::make_shared<TIdStopSignal>();
  {
    // Cancel reads FStop from another thread, hence the lock.
    std::lock_guard lock(FStopLock);
    FStop = walk.Stop;
  }
  // The signal is stored before the flag is read, while Cancel sets the flag before it looks for
  // the signal. Whichever comes first, one of the two sees the other, and a cancel that arrives
  // just before the walk is not lost.
  if (FCancelled.load()) walk.Stop->Raise();
  if (AScope) {
    // The top folder is there (or its parent cannot be listed); a folder
    // among the changed ones that is not is told by its listing.
    if (top || ARoot == "/" || TIdSyncRemoteWalk::Enterable(ARemote, ARoot)) {
      walk.Starts.assign(AScope->begin(), AScope->end());
      walk.Descend = std::move(ADescend);
      // Skips the checks below: a changed folder that could not be listed stays in Unlisted, and
      // the comparison remarks it.
      return walk.Walk(ARemote, ARoot);
    }
    // Gone: planned whole, as a new target.
    AScope = nullptr;
  }
  TIdSyncTree tree = walk.Walk(ARemote, ARoot);
  const auto reason = tree.Unlisted.find("");
  const bool listed = reason == tree.Unlisted.end();
  // A top folder whose entries are all excluded is not empty. The lookup may add an entry to
  // Folders but leaves Unlisted alone, so the iterator into it stays valid.
  const bool empty = listed && tree.Folders[""].empty() && tree.HoldsExcluded.empty();
  // Not in its parent's listing, and no listing of its own (or an empty
  // one, as some servers give for a folder that does not exist).
  if (!top && ARoot != "/" && (!listed || (empty && !TIdSyncRemoteWalk::Enterable(ARemote, ARoot)))) {
    // A missing source must not pass for an empty one; a missing target is only marked, and
    // becomes the plan's NewTargetRoot.
    if (ASource) throw EIdException("The remote folder " + ARoot + " does not exist.");
    tree = {};
    tree.Missing = true;
  } else if (!listed) {
    // Below the top an unlisted folder is just remarked, but without the top there is nothing to
    // plan.
    throw EIdException("Cannot list the remote folder " + ARoot + ": " + reason->second);
  }
  return tree;
}

void TIdSyncPlanner::Cancel() {
  // Set first, outside the lock, so that a walk that has not yet stored its signal finds the flag.
  FCancelled = true;
  std::lock_guard lock(FStopLock);
  if (FStop) FStop->Raise();
}
