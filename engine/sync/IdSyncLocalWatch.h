// Watches a local folder and every folder below it for changes (inotify), so
// that a sync that keeps a remote folder up to date plans again only the
// folders that changed. Folders are opened one name at a time from the top,
// never through a link: a link is a change of its folder, never a folder
// watched. Folders that the exclusions match (TIdSyncExcludes: Excluded(path,
// name, true)) are not watched, and changes of excluded names are not
// reported.
//
// Not shared between threads, except the stop signal that ends Wait.
#pragma once

#include "IdFileDescriptor.h"
#include "IdSyncTree.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class TIdStopSignal;

// What changed in a watched local tree since the last Wait.
struct TIdSyncChanges {
  // Folders (relative to the top, "" the top itself, '/' between names) whose
  // entries changed: a file written and closed, made, deleted, moved in or
  // out, its time or mode changed; a link or folder made or removed. A folder
  // that was made or moved in is listed itself, and so is every folder below
  // it, since files may be inside before its watch was added and the remote
  // side may already hold folders of those names.
  std::set<std::string> Folders;
  // Changes were lost (the system's event queue overflowed, the top folder
  // was moved or deleted, or more folders changed than one result holds):
  // the caller compares the whole tree. Folders is then empty.
  bool Everything = false;
};

class TIdSyncLocalWatch {
public:
  // Watches ARoot and every folder below it that AExcludes leaves in, up to
  // ALimits' MaxDepth and MaxFolders. Throws EIdException (a clear message)
  // when ARoot is missing, no folder, a link, or cannot be watched; when the
  // system's limit of watches is reached (naming fs.inotify.max_user_watches);
  // and when the tree goes past ALimits.
  TIdSyncLocalWatch(const std::string& ARoot, const std::vector<std::string>& AExcludes,
                    const TIdSyncLimits& ALimits = {});
  TIdSyncLocalWatch(const TIdSyncLocalWatch&) = delete;
  TIdSyncLocalWatch& operator=(const TIdSyncLocalWatch&) = delete;

  // Waits until something changes, then gathers changes until the tree has
  // been quiet for AQuiet, or AMost has passed since the first one, and
  // returns them. Returns nullopt at once when AStop is raised (before or
  // during the wait); what was gathered then is dropped. Throws EIdException
  // when a new folder cannot be watched (the system's limit, or ALimits).
  std::optional<TIdSyncChanges> Wait(const TIdStopSignal& AStop,
                                     std::chrono::milliseconds AQuiet = std::chrono::milliseconds(200),
                                     std::chrono::milliseconds AMost = std::chrono::milliseconds(1000));

  // The folders watched now, relative to the top, in order.
  std::vector<std::string> Watched() const;

private:
  // Watches the open folder AFolder at APath and every folder below it; each
  // one is added to AReport when given.
  void WatchTree(int AFolder, const std::string& APath, int ADepth, TIdSyncChanges* AReport);
  void AddWatch(int AFolder, const std::string& APath);
  std::vector<std::string> SubfoldersOf(int AFolder, const std::string& APath) const;
  // Opens APath from the top and watches it and below; gone meanwhile: nothing.
  void WatchNew(const std::string& APath, TIdSyncChanges& AChanges);
  // Stops watching APath and every folder below it.
  void Forget(const std::string& APath);
  // Watches the whole tree again after events were lost: every path anew.
  void Rewatch();
  // Takes what the system has queued; false when nothing was queued.
  bool ReadEvents(TIdSyncChanges& AChanges);
  void Handle(int AWatch, uint32_t AMask, const std::string& AName, TIdSyncChanges& AChanges);
  void HandleFolderEntry(uint32_t AMask, const std::string& APath, TIdSyncChanges& AChanges);
  void Report(TIdSyncChanges& AChanges, const std::string& APath);
  void ReportEverything(TIdSyncChanges& AChanges);

  std::string FRoot;
  TIdSyncExcludes FExcludes;
  TIdSyncLimits FLimits;
  // The top folder, held open: new folders are opened from it, name by name.
  TIdFileDescriptor FTop;
  TIdFileDescriptor FNotify;
  int FTopWatch = -1;
  // Each watch's folder and each folder's watch.
  std::map<int, std::string> FPaths;
  std::map<std::string, int> FWatches;
  // Something that counts happened during the last ReadEvents.
  bool FStirred = false;
  std::vector<char> FBuffer;
};
