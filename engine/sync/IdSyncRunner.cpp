/*
 * Carries out a sync plan: makes the new folders, gives the copies to a transfer queue and waits
 * for their ends, then deletes. Run does this in one go; PrepareTransfers and RunDeletes offer the
 * parts before and after transfers that the caller runs. The queue reports through TTell into the
 * shared TWatch, from which Await collects the ends. Steps are handled by their address in the
 * plan, so the plan must stay unchanged while they are in use. A failed step is recorded and the
 * others go on, except when the target's top folder cannot be made. Deletes and the folders of
 * downloads are checked again just before use, because either side may have changed since the
 * plan.
 */
#include "IdSyncRunner.h"

#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"
#include "IdRemoteFileSystem.h"
#include "IdStrings.h"
#include "IdSyncLocalFolder.h"
#include "IdSyncRemoteWalk.h"
#include "IdSyncTree.h"
#include "IdTransferQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace {

constexpr const char* KNotAsPlanned = "No longer what the plan saw; left alone.";

std::string Reason(const std::exception& AError) { return BatchNames::OneLine(AError.what()); }

bool IsCopy(const TIdSyncStep& AStep) { return AStep.Action != TIdSyncAction::saDelete; }

// The step that stands for making the new folder APath.
TIdSyncStep FolderStep(const std::string& APath) {
  // Once Fail has recorded this step, FailedFolders finds it by its Folder flag, and the copies
  // into that folder are refused.
  TIdSyncStep step;
  step.Path = APath;
  step.Folder = true;
  step.Source = TIdSyncFile();
  step.Source->Folder = true;
  return step;
}

}  // namespace

// The final states of the queue's items as its OnChange tells them; shared
// with the handler, which may still be called after Run has returned.
struct TIdSyncRunner::TWatch {
  std::mutex Lock;
  std::condition_variable Changed;
  // Keyed by queue item id. It may also hold ends of items that this runner did not add, until
  // Transfer clears it.
  std::map<int, TIdQueueItem> Ended;
};

// The queue's OnChange while a runner waits for it: tells the handler set
// before, and takes each item's end into the watch.
struct TIdSyncRunner::TTell {
  // Shared, not a plain reference, so that a late call from the queue still finds a live lock and
  // map.
  std::shared_ptr<TWatch> Watch;
  std::function<void(const TIdQueueItem&)> Previous;

  void operator()(const TIdQueueItem& AItem) const {
    // Called before the lock is taken, so a slow handler does not block Await or Cancel.
    if (Previous) Previous(AItem);
    // A paused item may go on later, so it is not taken as an end here; TakeUnended deals with it
    // once the queue has settled.
    if (!Settled(AItem.State) || AItem.State == TIdQueueState::qsPaused) return;
    std::lock_guard lock(Watch->Lock);
    TIdQueueItem& ended = Watch->Ended[AItem.Id];
    // Reports may arrive out of order: with revision 5 stored, a late revision 4 is dropped.
    if (AItem.Revision >= ended.Revision) ended = AItem;
    Watch->Changed.notify_all();
  }
};

TIdSyncRunner::TIdSyncRunner(const TIdSyncOptions& AOptions, TIdRemoteFileSystem& ARemote, std::string ARemoteRoot,
                             std::string ALocalRoot)
    : FOptions(AOptions), FRemote(ARemote), FRemoteRoot(SyncPaths::Trimmed(std::move(ARemoteRoot))),
      FLocalRoot(SyncPaths::Trimmed(std::move(ALocalRoot))), FWatch(std::make_shared<TWatch>()) {}

TIdSyncRunner::~TIdSyncRunner() = default;

bool TIdSyncRunner::Download() const { return FOptions.Direction == TIdSyncDirection::sdDownload; }

// Records the failure for Run's result and tells it at once; Done tells success as an empty error
// text.
void TIdSyncRunner::Fail(const TIdSyncStep& AStep, const std::string& AError) {
  FFailures.push_back({AStep, AError});
  if (OnStep) OnStep(AStep, AError);
}

void TIdSyncRunner::Done(const TIdSyncStep& AStep) {
  if (OnStep) OnStep(AStep, "");
}

// An empty selection means the whole plan. Indexes past the end are skipped: {2, 9} on a plan of
// five steps gives step 2 alone. The pointers lead into APlan.Steps.
std::vector<const TIdSyncStep*> TIdSyncRunner::Chosen(const TIdSyncPlan& APlan, const std::vector<size_t>& ASelected) {
  std::vector<const TIdSyncStep*> steps;
  if (ASelected.empty()) {
    for (const TIdSyncStep& step : APlan.Steps) steps.push_back(&step);
  } else {
    for (size_t index : ASelected)
      if (index < APlan.Steps.size()) steps.push_back(&APlan.Steps[index]);
  }
  return steps;
}

bool TIdSyncRunner::Run(const TIdSyncPlan& APlan, TIdTransferQueue& AQueue, const std::vector<size_t>& ASelected) {
  FFailures.clear();
  FEnded.clear();
  FListed.clear();
  FLocalFolders.clear();
  const std::vector<const TIdSyncStep*> steps = Chosen(APlan, ASelected);
  // The order matters: folders must exist before files go into them, and deletes come last, so
  // that a cancel during the transfers deletes nothing. When MakeFolders returns false it has
  // already failed every step.
  if (!FCancelled.load() && MakeFolders(APlan, steps, ASelected.empty())) {
    Transfer(steps, AQueue);
    if (!FCancelled.load()) Delete(steps);
  }
  // After a cancel, the steps that never got a result are told as aborted; FEnded keeps those with
  // a result from being told twice.
  for (const TIdSyncStep* step : steps)
    if (FCancelled.load() && !FEnded.count(step)) Fail(*step, IdText::TransferAborted);
  return FFailures.empty() && !FCancelled.load();
}

// Makes the folders, then returns the copies as queue items for the caller to add. The result is
// empty when the target's top folder could not be made; a copy that fails its check is reported
// and left out.
std::vector<TIdSyncRunner::TQueued> TIdSyncRunner::PrepareTransfers(const TIdSyncPlan& APlan,
                                                                   const std::vector<size_t>& ASelected) {
  FEnded.clear();
  FLocalFolders.clear();
  const std::vector<const TIdSyncStep*> steps = Chosen(APlan, ASelected);
  std::vector<TQueued> queued;
  if (!MakeFolders(APlan, steps, ASelected.empty())) return queued;
  const std::set<std::string> failedFolders = FailedFolders();
  for (const TIdSyncStep* step : steps)
    if (IsCopy(*step) && Queueable(*step, failedFolders)) queued.emplace_back(step, ItemOf(*step));
  return queued;
}

void TIdSyncRunner::RunDeletes(const TIdSyncPlan& APlan, const std::vector<size_t>& ASelected) {
  // The transfers since the last listing may have changed the remote folders, so the checks before
  // the deletes must list them afresh.
  FListed.clear();
  Delete(Chosen(APlan, ASelected));
}

void TIdSyncRunner::Cancel() {
  FCancelled = true;
  // Taking the lock after setting the flag closes the gap in which Await has tested the flag but
  // is not yet waiting; without it the wake-up could be lost.
  std::lock_guard lock(FWatch->Lock);
  FWatch->Changed.notify_all();
}

// --- New folders ----------------------------------------------------------------------------

bool TIdSyncRunner::MakeFolders(const TIdSyncPlan& APlan, const std::vector<const TIdSyncStep*>& ASteps, bool AAll) {
  // A choice of steps makes only the folders that its copies go into.
  std::set<std::string> needed;
  // Climbs from each copy to the top: "a/b/c.txt" needs "a/b" and "a". Deletes need no folder.
  for (const TIdSyncStep* step : ASteps)
    if (IsCopy(*step))
      for (std::string folder = SyncPaths::ParentOf(step->Path); !folder.empty(); folder = SyncPaths::ParentOf(folder))
        needed.insert(folder);
  // The search for a copy covers files directly in the top folder, such as "notes.txt", which add
  // nothing to needed.
  if (APlan.NewTargetRoot && (AAll || !needed.empty() || std::any_of(ASteps.begin(), ASteps.end(), [](auto AStep) {
                                return IsCopy(*AStep);
                              }))) {
    const std::string error = Download() ? MakeLocalRoot() : MakeRemoteRoot();
    if (!error.empty()) {
      Fail(FolderStep(""), error);
      for (const TIdSyncStep* step : ASteps) Fail(*step, "The target folder could not be made.");
      return false;
    }
  }
  // A parent must come before its children in NewFolders, since each folder is made inside one
  // that has to exist. A failure does not end the loop; the copies into that folder are refused
  // later.
  for (const std::string& folder : APlan.NewFolders) {
    if (!AAll && !needed.count(folder)) continue;
    const std::string error = Download() ? MakeLocalFolder(folder) : MakeRemoteFolder(folder);
    if (!error.empty()) Fail(FolderStep(folder), error);
  }
  return true;
}

// Missing parents are made too, and a folder that exists already is no error.
std::string TIdSyncRunner::MakeLocalRoot() {
  std::error_code error;
  std::filesystem::create_directories(FLocalRoot, error);
  return error ? "Cannot make the folder: " + error.message() : std::string();
}

std::string TIdSyncRunner::MakeRemoteRoot() {
  // Its parents first, each as far as the server lets us (one that exists refuses).
  std::string made;
  // The search starts after the leading slash, so "/a/b/c" is tried as "/a", "/a/b" and "/a/b/c";
  // a slash not found marks the last round.
  size_t slash = FRemoteRoot.find('/', 1);
  for (;;) {
    const std::string prefix = slash == std::string::npos ? FRemoteRoot : FRemoteRoot.substr(0, slash);
    try {
      if (!prefix.empty() && prefix != "/") FRemote.MakeDir(prefix);
    } catch (const EIdException& e) {
      if (!FRemote.IsConnected()) return Reason(e);
      // A refusal for a parent is passed over, since the next level shows whether it matters. For
      // the last level, being able to enter the folder decides.
      if (slash == std::string::npos) {
        // One that exists already is refused too.
        if (!TIdSyncRemoteWalk::Enterable(FRemote, FRemoteRoot)) return "Cannot make the folder: " + Reason(e);
      }
    }
    if (slash == std::string::npos) return {};
    slash = FRemoteRoot.find('/', slash + 1);
  }
}

std::string TIdSyncRunner::MakeLocalFolder(const std::string& APath) {
  // Works from opened folders instead of a full path, so that mkdirat makes the folder in the very
  // parent that was opened, even if the path is changed meanwhile.
  const TIdFileDescriptor root = SyncLocal::OpenRoot(FLocalRoot);
  const TIdFileDescriptor parent = root ? SyncLocal::OpenBelow(root.Get(), SyncPaths::ParentOf(APath)) : TIdFileDescriptor();
  if (!parent) return "Cannot open its folder: " + IdStrings::SystemErrorText(errno);
  const std::string name = SyncPaths::NameOf(APath);
  if (::mkdirat(parent.Get(), name.c_str(), 0777) == 0) return {};
  // Saved at once, because fstatat may overwrite errno. A folder that exists already is accepted;
  // a link of that name is not, as it is looked at without being followed.
  const int error = errno;
  struct stat status {};
  if (error == EEXIST && ::fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(status.st_mode))
    return {};
  return "Cannot make the folder: " + IdStrings::SystemErrorText(error);
}

std::string TIdSyncRunner::MakeRemoteFolder(const std::string& APath) {
  try {
    FRemote.MakeDir(SyncPaths::Under(FRemoteRoot, APath));
    return {};
  } catch (const EIdException& e) {
    return "Cannot make the folder: " + Reason(e);
  }
}

// --- Copies and updates ---------------------------------------------------------------------

std::set<std::string> TIdSyncRunner::FailedFolders() const {
  std::set<std::string> folders;
  for (const TFailure& failure : FFailures)
    if (failure.Step.Folder) folders.insert(failure.Step.Path);
  return folders;
}

bool TIdSyncRunner::Queueable(const TIdSyncStep& AStep, const std::set<std::string>& AFailedFolders) {
  // Testing the direct parent is enough for local folders: below one that could not be made, the
  // deeper ones fail as well and are in the set themselves.
  if (AFailedFolders.count(SyncPaths::ParentOf(AStep.Path))) {
    FEnded.insert(&AStep);
    Fail(AStep, "Its folder could not be made.");
    return false;
  }
  // Only a download writes below the local root, so an upload skips this check.
  if (Download() && !LocalFolderPlain(SyncPaths::ParentOf(AStep.Path))) {
    FEnded.insert(&AStep);
    Fail(AStep, KNotAsPlanned);
    return false;
  }
  return true;
}

void TIdSyncRunner::Transfer(const std::vector<const TIdSyncStep*>& ASteps, TIdTransferQueue& AQueue) {
  std::map<int, const TIdSyncStep*> running;
  const std::set<std::string> failedFolders = FailedFolders();
  bool watching = false;
  for (const TIdSyncStep* step : ASteps) {
    if (!IsCopy(*step) || FEnded.count(step)) continue;
    if (FCancelled.load()) break;
    if (!Queueable(*step, failedFolders)) continue;
    // The handler must be in place before the first Add, or a quick transfer could end unseen.
    // With nothing to queue, the queue's settings stay as they were.
    if (!watching) {
      Watch(AQueue);
      watching = true;
    }
    // The item may end before its id is in running; its end then waits in the watch until Await
    // looks.
    running.emplace(AQueue.Add(ItemOf(*step)), step);
  }
  Await(AQueue, running);
  std::lock_guard lock(FWatch->Lock);
  // What other items of the queue told.
  FWatch->Ended.clear();
}

bool TIdSyncRunner::LocalFolderPlain(const std::string& AFolder) {
  // The queue opens a download's folder by its path: a link put on the way
  // since the plan would lead it outside.
  const auto known = FLocalFolders.find(AFolder);
  // The answer is kept for each folder, so a thousand downloads into one folder open it once. Run
  // and PrepareTransfers clear the answers when they start.
  if (known != FLocalFolders.end()) return known->second;
  const TIdFileDescriptor root = SyncLocal::OpenRoot(FLocalRoot);
  const bool plain = root && SyncLocal::OpenBelow(root.Get(), AFolder);
  FLocalFolders.emplace(AFolder, plain);
  return plain;
}

TIdQueueItem TIdSyncRunner::ItemOf(const TIdSyncStep& AStep) const {
  TIdQueueItem item;
  item.Direction = Download() ? TIdQueueDirection::qdDownload : TIdQueueDirection::qdUpload;
  item.RemotePath = SyncPaths::Under(FRemoteRoot, AStep.Path);
  item.LocalPath = SyncPaths::Under(FLocalRoot, AStep.Path);
  if (AStep.Source) {
    item.Size = AStep.Source->Size;
    // A time to the minute or the day (a plain listing's) is not the file's:
    // the queue asks the server for the exact one.
    if (Download() && AStep.Source->Precision == 1) item.Modified = AStep.Source->Modified;
  }
  return item;
}

void TIdSyncRunner::Watch(TIdTransferQueue& AQueue) {
  // The queue checks each transfer against the server's checksum.
  if (Verify && !AQueue.Verify) AQueue.Verify = true;
  // A second plan finds nothing to do only where times are kept.
  if (!AQueue.KeepTimes) AQueue.KeepTimes = true;
  // When this runner's handler is already set it is kept; wrapping it again would make it its own
  // predecessor and take in each end twice.
  if (const TTell* tell = AQueue.OnChange.target<TTell>(); tell && tell->Watch == FWatch) return;
  AQueue.OnChange = TTell{FWatch, AQueue.OnChange};
}

// Waits until each queued step has its end. A cancel is passed to the queue once, and the loop
// then goes on until the cancelled items report their ends too.
void TIdSyncRunner::Await(TIdTransferQueue& AQueue, std::map<int, const TIdSyncStep*>& ARunning) {
  bool cancelSent = false;
  while (!ARunning.empty()) {
    std::vector<std::pair<const TIdSyncStep*, TIdQueueItem>> ended;
    bool quiet = false;
    {
      std::unique_lock lock(FWatch->Lock);
      // Becomes true when 200 ms pass with neither an end of ours nor a new cancel; only then is
      // it worth asking whether the queue has settled.
      quiet = !FWatch->Changed.wait_for(lock, std::chrono::milliseconds(200), [&] {
        if (FCancelled.load() && !cancelSent) return true;
        return std::any_of(FWatch->Ended.begin(), FWatch->Ended.end(),
                           [&](const auto& AEntry) { return ARunning.count(AEntry.first) != 0; });
      });
      // The ends told so far, ours taken out (the others' are dropped at the end).
      for (auto it = FWatch->Ended.begin(); it != FWatch->Ended.end();) {
        const auto running = ARunning.find(it->first);
        if (running == ARunning.end()) {
          ++it;
          continue;
        }
        ended.emplace_back(running->second, it->second);
        ARunning.erase(running);
        it = FWatch->Ended.erase(it);
      }
    }
    // Done outside the lock, because Ended calls OnStep, and the queue's threads must be able to
    // report meanwhile.
    for (const auto& [step, item] : ended) Ended(*step, item);
    if (FCancelled.load() && !cancelSent) {
      cancelSent = true;
      for (const auto& entry : ARunning) AQueue.Cancel(entry.first);
    }
    // Items that the queue leaves as they are (paused) end the wait once the queue has settled.
    if (quiet && AQueue.IsSettled()) TakeUnended(AQueue, ARunning);
  }
}

void TIdSyncRunner::TakeUnended(TIdTransferQueue& AQueue, std::map<int, const TIdSyncStep*>& ARunning) {
  // Reads the states from the queue itself, for items whose end never reached the watch, such as
  // paused ones.
  for (const TIdQueueItem& item : AQueue.Items()) {
    const auto running = ARunning.find(item.Id);
    if (running == ARunning.end()) continue;
    TIdQueueItem ended = item;
    if (ended.State == TIdQueueState::qsPaused) ended.Error = "Paused; not done.";
    Ended(*running->second, ended);
    ARunning.erase(running);
  }
}

void TIdSyncRunner::Ended(const TIdSyncStep& AStep, const TIdQueueItem& AItem) {
  FEnded.insert(&AStep);
  if (AItem.State == TIdQueueState::qsDone) return Done(AStep);
  // An item may end without an error text; it gets a general one, because an empty text would tell
  // OnStep that the step succeeded.
  std::string error = AItem.Error;
  if (error.empty()) error = AItem.State == TIdQueueState::qsCancelled ? IdText::TransferAborted : "Not done.";
  Fail(AStep, error);
}

// --- Deletes --------------------------------------------------------------------------------

void TIdSyncRunner::Delete(const std::vector<const TIdSyncStep*>& ASteps) {
  for (const TIdSyncStep* step : ASteps) {
    if (IsCopy(*step)) continue;
    if (FCancelled.load()) return;
    // Marked before the attempt, so that a cancel during it does not report the step a second
    // time. An EIdException becomes this step's failure and the next step is still tried.
    FEnded.insert(step);
    std::string error;
    try {
      error = Download() ? DeleteLocal(*step) : DeleteRemote(*step);
    } catch (const EIdException& e) {
      error = Reason(e);
    }
    error.empty() ? Done(*step) : Fail(*step, error);
  }
}

std::string TIdSyncRunner::DeleteLocal(const TIdSyncStep& AStep) {
  const TIdFileDescriptor root = SyncLocal::OpenRoot(FLocalRoot);
  const std::string parentPath = SyncPaths::ParentOf(AStep.Path);
  const TIdFileDescriptor parent = root ? SyncLocal::OpenBelow(root.Get(), parentPath) : TIdFileDescriptor();
  // A parent that no longer exists means the entry is gone too, which is what the delete wanted.
  // Any other failure to open it leaves the step undone.
  if (!parent) return errno == ENOENT ? std::string() : KNotAsPlanned;
  const std::string name = SyncPaths::NameOf(AStep.Path);
  if (!IsPlainFileName(name)) return KNotAsPlanned;
  struct stat status {};
  if (::fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::string() : IdStrings::SystemErrorText(errno);
  // The kind must still match, and for a file the size if the plan knew it: planned at 1200 bytes
  // and now 1300, it is left alone. A link matches neither kind, since it was not followed.
  const bool asPlanned =
      AStep.Folder ? S_ISDIR(status.st_mode)
                   : S_ISREG(status.st_mode) && (!AStep.Target || AStep.Target->Size < 0 ||
                                                 AStep.Target->Size == static_cast<int64_t>(status.st_size));
  if (!asPlanned) return KNotAsPlanned;
  // AT_REMOVEDIR removes only an empty folder, so the plan must delete a folder's contents before
  // the folder.
  if (::unlinkat(parent.Get(), name.c_str(), AStep.Folder ? AT_REMOVEDIR : 0) != 0)
    return "Cannot delete: " + IdStrings::SystemErrorText(errno);
  return {};
}

const std::vector<TIdFTPListItem>& TIdSyncRunner::RemoteListing(const std::string& AFolder) {
  // Each folder is listed once and kept, so 500 deletes in it cost one listing. The checks
  // therefore see the folder as it was then, not after the deletes made since.
  auto listed = FListed.find(AFolder);
  if (listed == FListed.end())
    listed = FListed.emplace(AFolder, FRemote.ListEntries(SyncPaths::Under(FRemoteRoot, AFolder))).first;
  return listed->second;
}

std::optional<TIdFTPListItem> TIdSyncRunner::RemoteEntry(const std::string& APath) {
  const std::string name = SyncPaths::NameOf(APath);
  std::optional<TIdFTPListItem> found;
  for (const TIdFTPListItem& item : RemoteListing(SyncPaths::ParentOf(APath))) {
    if (item.Name != name) continue;
    // A name listed twice is a link when either line says so.
    if (!found || item.Kind == ikLink) found = item;
  }
  return found;
}

bool TIdSyncRunner::RemoteFolderPlain(const std::string& AFolder) {
  // The server follows a link anywhere on a path: each folder on the way
  // must be one, as its parent's listing shows it.
  for (std::string folder = AFolder; !folder.empty(); folder = SyncPaths::ParentOf(folder)) {
    if (!IsPlainFileName(SyncPaths::NameOf(folder))) return false;
    const std::optional<TIdFTPListItem> entry = RemoteEntry(folder);
    if (!entry || entry->Kind != ikFolder) return false;
  }
  return true;
}

std::string TIdSyncRunner::DeleteRemote(const TIdSyncStep& AStep) {
  if (!IsPlainFileName(SyncPaths::NameOf(AStep.Path)) || !RemoteFolderPlain(SyncPaths::ParentOf(AStep.Path)))
    return KNotAsPlanned;
  const std::optional<TIdFTPListItem> found = RemoteEntry(AStep.Path);
  // Already gone counts as done.
  if (!found) return {};
  // The size is compared only when both the plan and the listing know it; a negative size on
  // either side leaves the kind alone to decide.
  const bool asPlanned =
      AStep.Folder ? found->Kind == ikFolder
                   : found->Kind == ikFile && (!AStep.Target || AStep.Target->Size < 0 || found->Size < 0 ||
                                               found->Size == AStep.Target->Size);
  if (!asPlanned) return KNotAsPlanned;
  const std::string path = SyncPaths::Under(FRemoteRoot, AStep.Path);
  // A refusal by the server arrives as an exception, which Delete turns into the step's error.
  AStep.Folder ? FRemote.RemoveDir(path) : FRemote.RemoveFile(path);
  return {};
}
