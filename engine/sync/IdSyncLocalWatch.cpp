#include "IdSyncLocalWatch.h"

#include "IdException.h"
#include "IdPlainFileName.h"
#include "IdStopSignal.h"
#include "IdStrings.h"
#include "IdSyncLocalFolder.h"
#include "IdWait.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t KEvents = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Room for many events at once; a read never splits one.
constexpr size_t KBufferSize = 64 * 1024;

std::string LimitMessage(const std::string& ARoot) {
  return "Cannot watch the local folder " + ARoot +
         ": the system's limit of watched folders is reached (fs.inotify.max_user_watches).";
}

TIdFileDescriptor OpenNotify(const std::string& ARoot) {
  TIdFileDescriptor notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (notify) return notify;
  if (errno == EMFILE)
    throw EIdException("Cannot watch the local folder " + ARoot +
                       ": the system's limit of watching programs is reached (fs.inotify.max_user_instances).");
  throw EIdException("Cannot watch the local folder " + ARoot + ": " + IdStrings::SystemErrorText(errno));
}

TIdFileDescriptor OpenTop(const std::string& ARoot) {
  TIdFileDescriptor top = SyncLocal::OpenRoot(ARoot);
  if (top) return top;
  if (errno == ENOENT) throw EIdException("The local folder " + ARoot + " does not exist.");
  if (errno == ELOOP || errno == ENOTDIR)
    throw EIdException("The local folder " + ARoot + " is a link or no folder; links are not followed.");
  throw EIdException("Cannot read the local folder " + ARoot + ": " + IdStrings::SystemErrorText(errno));
}

}  // namespace

TIdSyncLocalWatch::TIdSyncLocalWatch(const std::string& ARoot, const std::vector<std::string>& AExcludes,
                                     const TIdSyncLimits& ALimits)
    : FRoot(SyncPaths::Trimmed(ARoot)), FExcludes(AExcludes), FLimits(ALimits), FBuffer(KBufferSize) {
  FTop = OpenTop(ARoot);
  FNotify = OpenNotify(ARoot);
  WatchTree(FTop.Get(), "", 0, nullptr);
  FTopWatch = FWatches.at("");
}

std::vector<std::string> TIdSyncLocalWatch::Watched() const {
  std::vector<std::string> paths;
  for (const auto& [path, watch] : FWatches) paths.push_back(path);
  return paths;
}

void TIdSyncLocalWatch::WatchTree(int AFolder, const std::string& APath, int ADepth, TIdSyncChanges* AReport) {
  if (ADepth > FLimits.MaxDepth)
    throw EIdException("The local folder " + FRoot + " holds folders nested deeper than " +
                       std::to_string(FLimits.MaxDepth) + "; they cannot be watched.");
  if (FWatches.size() >= FLimits.MaxFolders && !FWatches.count(APath))
    throw EIdException("The local folder " + FRoot + " holds more than " + std::to_string(FLimits.MaxFolders) +
                       " folders; they cannot all be watched.");
  // Watched before it is listed: whatever is made in it after the listing is an event.
  AddWatch(AFolder, APath);
  if (AReport) Report(*AReport, APath);
  for (const std::string& name : SubfoldersOf(AFolder, APath)) {
    const TIdFileDescriptor sub(::openat(AFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link, or gone since the listing: nothing to watch.
    if (sub) WatchTree(sub.Get(), SyncPaths::Join(APath, name), ADepth + 1, AReport);
  }
}

void TIdSyncLocalWatch::AddWatch(int AFolder, const std::string& APath) {
  // The folder was opened without following any link; its descriptor's name
  // leads to exactly that folder, whatever has been put on the path since.
  const std::string opened = "/proc/self/fd/" + std::to_string(AFolder);
  int watch = ::inotify_add_watch(FNotify.Get(), opened.c_str(), KEvents);
  if (watch < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    // No /proc: the path, its last name never followed.
    const std::string path = SyncPaths::Under(FRoot, APath);
    watch = ::inotify_add_watch(FNotify.Get(), path.c_str(), KEvents | IN_DONT_FOLLOW);
  }
  if (watch < 0) {
    if (errno == ENOSPC) throw EIdException(LimitMessage(FRoot));
    if (APath.empty() || errno == ENOMEM)
      throw EIdException("Cannot watch the local folder " + SyncPaths::Under(FRoot, APath) + ": " +
                         IdStrings::SystemErrorText(errno));
    // A folder below that cannot be watched is left out, as the walk leaves out one it cannot list.
    return;
  }
  // The same folder seen again (after a move, or anew after lost events) keeps its watch.
  if (const auto known = FPaths.find(watch); known != FPaths.end()) FWatches.erase(known->second);
  FPaths[watch] = APath;
  FWatches[APath] = watch;
}

std::vector<std::string> TIdSyncLocalWatch::SubfoldersOf(int AFolder, const std::string& APath) const {
  std::vector<std::string> names;
  const int copy = ::dup(AFolder);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return names;
  }
  // The copy shares its position with AFolder, which may have been listed before (the top).
  ::rewinddir(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    const std::string name = entry->d_name;
    // "." and "..", and names the sync never goes into.
    if (!IsPlainFileName(name)) continue;
    if (FExcludes.Excluded(SyncPaths::Join(APath, name), name, true)) continue;
    names.push_back(name);
  }
  return names;
}

void TIdSyncLocalWatch::WatchNew(const std::string& APath, TIdSyncChanges& AChanges) {
  const TIdFileDescriptor folder = SyncLocal::OpenBelow(FTop.Get(), APath);
  if (!folder) return;
  WatchTree(folder.Get(), APath, SyncPaths::Depth(APath), &AChanges);
}

void TIdSyncLocalWatch::Forget(const std::string& APath) {
  const auto drop = [this](std::map<std::string, int>::iterator AFirst, std::map<std::string, int>::iterator ALast) {
    for (auto it = AFirst; it != ALast; ++it) {
      // Gone already when the folder was deleted: the system has dropped it itself.
      ::inotify_rm_watch(FNotify.Get(), it->second);
      FPaths.erase(it->second);
    }
    FWatches.erase(AFirst, ALast);
  };
  if (APath.empty()) return drop(FWatches.begin(), FWatches.end());
  if (const auto self = FWatches.find(APath); self != FWatches.end()) drop(self, std::next(self));
  // The paths below it: those that begin with APath + "/" ('0' follows '/').
  drop(FWatches.lower_bound(APath + "/"), FWatches.lower_bound(APath + "0"));
}

void TIdSyncLocalWatch::Rewatch() {
  // Moves may have been lost, so no path is trusted: the system gives each
  // folder that is still watched the watch it had, under its path of now.
  const std::map<int, std::string> before = std::move(FPaths);
  FPaths.clear();
  FWatches.clear();
  WatchTree(FTop.Get(), "", 0, nullptr);
  for (const auto& [watch, path] : before)
    if (!FPaths.count(watch)) ::inotify_rm_watch(FNotify.Get(), watch);
  if (const auto top = FWatches.find(""); top != FWatches.end()) FTopWatch = top->second;
}

std::optional<TIdSyncChanges> TIdSyncLocalWatch::Wait(const TIdStopSignal& AStop, std::chrono::milliseconds AQuiet,
                                                      std::chrono::milliseconds AMost) {
  using Clock = TIdWait::Clock;
  TIdSyncChanges changes;
  std::optional<Clock::time_point> first;
  Clock::time_point last;
  TIdWaitItem item{&FNotify, POLLIN, 0};
  for (;;) {
    TIdWait::TDeadline deadline;
    if (first) deadline = std::min(last + AQuiet, *first + AMost);
    const TIdWaitResult result = TIdWait::Wait(item, deadline, &AStop);
    if (result == wrStopped) return std::nullopt;
    if (result != wrReady) return changes;
    if (ReadEvents(changes)) {
      last = Clock::now();
      if (!first) first = last;
    }
    // A steady stream of events never lets the tree be quiet.
    if (first && Clock::now() >= *first + AMost) return changes;
  }
}

bool TIdSyncLocalWatch::ReadEvents(TIdSyncChanges& AChanges) {
  FStirred = false;
  ssize_t size = 0;
  do size = ::read(FNotify.Get(), FBuffer.data(), FBuffer.size());
  while (size < 0 && errno == EINTR);
  if (size < 0) {
    if (errno == EAGAIN) return false;
    throw EIdException("Cannot watch the local folder " + FRoot + ": " + IdStrings::SystemErrorText(errno));
  }
  for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
    // Copied out, so that no alignment of the buffer is assumed.
    inotify_event event;
    std::memcpy(&event, FBuffer.data() + at, sizeof event);
    const size_t next = sizeof event + event.len;
    if (at + static_cast<ssize_t>(next) > size) break;
    // The name is padded with NULs up to len.
    const char* name = FBuffer.data() + at + sizeof event;
    Handle(event.wd, event.mask, std::string(name, ::strnlen(name, event.len)), AChanges);
    at += static_cast<ssize_t>(next);
  }
  return FStirred;
}

void TIdSyncLocalWatch::Handle(int AWatch, uint32_t AMask, const std::string& AName, TIdSyncChanges& AChanges) {
  if (AMask & IN_Q_OVERFLOW) {
    ReportEverything(AChanges);
    Rewatch();
    return;
  }
  const auto known = FPaths.find(AWatch);
  if (known == FPaths.end()) return;
  const std::string folder = known->second;
  if (AMask & IN_IGNORED) {
    if (const auto path = FWatches.find(folder); path != FWatches.end() && path->second == AWatch) FWatches.erase(path);
    FPaths.erase(known);
    return;
  }
  if (AMask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
    // Below the top the parent's event says it; the top itself has no parent watched.
    if (AWatch == FTopWatch) ReportEverything(AChanges);
    return;
  }
  // A change of the folder itself (its time, its mode) is its parent's event.
  if (AName.empty()) return;
  const std::string path = SyncPaths::Join(folder, AName);
  const bool isFolder = (AMask & IN_ISDIR) != 0;
  if (FExcludes.Excluded(path, AName, isFolder)) return;
  Report(AChanges, folder);
  if (isFolder && IsPlainFileName(AName)) HandleFolderEntry(AMask, path, AChanges);
}

void TIdSyncLocalWatch::HandleFolderEntry(uint32_t AMask, const std::string& APath, TIdSyncChanges& AChanges) {
  if (AMask & (IN_DELETE | IN_MOVED_FROM)) {
    Forget(APath);
  } else if (AMask & (IN_CREATE | IN_MOVED_TO)) {
    Forget(APath);
    WatchNew(APath, AChanges);
  } else if (!FWatches.count(APath)) {
    // Its mode changed: a folder that could not be listed may be listed now.
    WatchNew(APath, AChanges);
  }
}

void TIdSyncLocalWatch::Report(TIdSyncChanges& AChanges, const std::string& APath) {
  FStirred = true;
  if (AChanges.Everything) return;
  AChanges.Folders.insert(APath);
  // A flood never grows the result without bound: the whole tree is then compared.
  if (AChanges.Folders.size() > FLimits.MaxFolders) ReportEverything(AChanges);
}

void TIdSyncLocalWatch::ReportEverything(TIdSyncChanges& AChanges) {
  FStirred = true;
  AChanges.Everything = true;
  AChanges.Folders.clear();
}
