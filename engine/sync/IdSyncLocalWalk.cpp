/*
 * Reads a local folder tree depth first into a TIdSyncTree, working from open descriptors so that
 * a name swapped for a link on the way leads nowhere. Walk clears the state of the last run, opens
 * the top and hands it to WalkFolder, which lists one folder, classifies its entries through
 * NodeOf and calls itself for the subfolders. A folder that cannot be listed is noted in Unlisted
 * and the walk goes on, while a passed count limit or a cancel throws out of the whole walk.
 */
#include "IdSyncLocalWalk.h"

#include "IdException.h"
#include "IdPlainFileName.h"
#include "IdStrings.h"
#include "IdSyncLocalFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

TIdSyncLocalWalk::TIdSyncLocalWalk(const TIdSyncExcludes& AExcludes, const TIdSyncLimits& ALimits,
                                   const std::atomic<bool>& ACancelled)
    : FExcludes(AExcludes), FLimits(ALimits), FCancelled(ACancelled) {}

TIdSyncTree TIdSyncLocalWalk::Walk(const std::string& ARoot) {
  FTree = {};
  FEntries = 0;
  TIdFileDescriptor root = SyncLocal::OpenRoot(ARoot);
  if (!root) {
    if (errno == ENOENT) {
      FTree.Missing = true;
      return FTree;
    }
    if (errno == ELOOP || errno == ENOTDIR)
      throw EIdException("The local folder " + ARoot + " is a link or no folder; links are not followed.");
    throw EIdException("Cannot read the local folder " + ARoot + ": " + IdStrings::SystemErrorText(errno));
  }
  WalkFolder(root.Get(), "", 0);
  return std::move(FTree);
}

TIdSyncNode TIdSyncLocalWalk::NodeOf(int AFolder, const std::string& AName) const {
  TIdSyncNode node;
  struct stat status {};
  // An entry gone since it was listed keeps the default node, as does one that is neither link,
  // folder nor regular file.
  if (::fstatat(AFolder, AName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return node;
  if (S_ISLNK(status.st_mode)) {
    node.Kind = TIdSyncKind::skLink;
  } else if (!IsPlainFileName(AName)) {
    node.Kind = TIdSyncKind::skBadName;
  } else if (S_ISDIR(status.st_mode)) {
    node.Kind = TIdSyncKind::skFolder;
    node.File.Folder = true;
  } else if (S_ISREG(status.st_mode)) {
    node.Kind = TIdSyncKind::skFile;
    node.File.Size = status.st_size;
    node.File.Modified = status.st_mtim.tv_sec;
  }
  return node;
}

void TIdSyncLocalWalk::WalkFolder(int AFolder, const std::string& APath, int ADepth) {
  if (FCancelled.load()) throw EIdTransferAborted(IdText::TransferAborted);
  // Tested before this folder is added: with MaxFolders 3 the top and two more fit, and the next
  // call throws.
  if (FTree.Folders.size() >= FLimits.MaxFolders)
    throw EIdException("The local folder holds more than " + std::to_string(FLimits.MaxFolders) + " folders.");
  // closedir closes the descriptor it was given, so the stream gets a copy; AFolder stays open for
  // fstatat and openat and belongs to the caller.
  const int copy = ::dup(AFolder);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
  if (!dir) {
    if (copy >= 0) ::close(copy);
    FTree.Unlisted[APath] = IdStrings::SystemErrorText(errno);
    return;
  }
  // Made even when nothing is in the folder, so an empty folder differs from an unlisted one,
  // which has no entry here.
  std::map<std::string, TIdSyncNode>& entries = FTree.Folders[APath];
  std::vector<std::string> subfolders;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    TIdSyncNode node = NodeOf(AFolder, name);
    const std::string path = SyncPaths::Join(APath, name);
    if (FExcludes.Excluded(path, name, node.Kind == TIdSyncKind::skFolder)) {
      // The excluded name is dropped from the tree, and this mark alone tells the planner that the
      // folder is not empty and must not be deleted.
      FTree.HoldsExcluded.insert(APath);
      continue;
    }
    if (node.Kind == TIdSyncKind::skFolder) subfolders.push_back(name);
    if (++FEntries > FLimits.MaxEntries)
      throw EIdException("The local folder holds more than " + std::to_string(FLimits.MaxEntries) +
                         " files and folders.");
    entries.emplace(name, std::move(node));
  }
  for (const std::string& name : subfolders) {
    const std::string path = SyncPaths::Join(APath, name);
    // The top has depth 0: with MaxDepth 2, "a/b" is still listed and "a/b/c" becomes unlisted.
    if (ADepth + 1 > FLimits.MaxDepth) {
      FTree.Unlisted[path] = "Nested deeper than " + std::to_string(FLimits.MaxDepth) + " folders";
      continue;
    }
    const TIdFileDescriptor sub(::openat(AFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) {
      FTree.Unlisted[path] = IdStrings::SystemErrorText(errno);
      continue;
    }
    WalkFolder(sub.Get(), path, ADepth + 1);
  }
}
