// The batch's folder walks: a remote folder listed through the remote file
// system (downloads: ListForTransfer, over FTP a LIST) or a local one read
// from the file system (uploads), each into a plan of folders
// and files before the first transfer, so that OnFile knows the count and
// the total bytes.
#include "IdFTPBatch.h"

#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"
#include "IdRemoteFileSystem.h"
#include "IdStrings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

using BatchNames::TOverBudget;

constexpr const char* KNothingTransferred = "nothing was transferred.";

std::string Reason(const EIdException& AError) { return BatchNames::OneLine(AError.what()); }

// A walk's top folder as its parent folder and its last name ("a/b/" and
// "a/b/." give "a" and "b", "/b" gives "/" and "b", "b" gives "" and "b");
// no name when the last one is no plain name ("/", ".", "..").
struct TRootName {
  std::string Parent;
  std::string Name;
};

// Works on its own copy of the path. A result with an empty Name tells EnterUnlessLink that there
// is no last name to look up; an empty Parent beside a Name means that the name lies in the
// server's current directory.
TRootName SplitRoot(std::string APath) {
  // Repeats because cutting "/." can bare another slash or another "/.": "a/.//" loses its slashes
  // to "a/.", then becomes "a", and the next round finds nothing more to cut.
  for (;;) {
    while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
    if (APath.size() >= 2 && APath.compare(APath.size() - 2, 2, "/.") == 0)
      APath.resize(APath.size() - 2);
    else
      break;
  }
  const size_t slash = APath.rfind('/');
  TRootName root;
  root.Name = slash == std::string::npos ? APath : APath.substr(slash + 1);
  // Drops the parent too, so a caller never sees a parent without a name.
  if (!IsPlainFileName(root.Name)) return {};
  if (slash != std::string::npos) {
    // For "/b" the slash is at 0 and the parent comes out empty, as it would for a relative "b";
    // it is set to "/" to keep the two apart. "a//b" gives "a/", trimmed to "a".
    root.Parent = APath.substr(0, slash);
    while (!root.Parent.empty() && root.Parent.back() == '/') root.Parent.pop_back();
    if (root.Parent.empty()) root.Parent = "/";
  }
  return root;
}

}  // namespace

// Goes to the parent folder first, so that both the lookup and the final step use the bare last
// name. What the remote side raises is left to EnterWalkRoot to report. After a refusal the server
// stays in the parent folder.
bool TIdFTPBatch::EnterUnlessLink(const std::string& ARemoteDir, const std::string& ANothingDone) {
  const TRootName root = SplitRoot(ARemoteDir);
  if (root.Name.empty()) {
    FRemote.EnterDir(ARemoteDir);
    return true;
  }
  // A server may show a link to a folder as that folder everywhere but in
  // its parent's listing (pyftpdlib: in MLSD and PWD too).
  if (!root.Parent.empty()) FRemote.EnterDir(root.Parent);
  // Only an entry that is shown as a link is refused. When Stat finds no entry, the walk still
  // tries to enter the name and the server's answer decides.
  const std::optional<TIdFTPListItem> entry = FRemote.Stat(root.Name);
  if (entry && entry->Kind == ikLink) {
    AddProblem(ARemoteDir, "A link; links are not followed; " + ANothingDone);
    return false;
  }
  // Enters by the last name alone: with the server already in "a", entering the relative path
  // "a/b" would look for "a/a/b".
  FRemote.EnterDir(root.Name);
  return true;
}

std::optional<std::string> TIdFTPBatch::EnterWalkRoot(const std::string& ARemoteDir,
                                                      const std::string& ANothingDone) {
  // The steps below move the server to places that have no index in FFolders, and may fail
  // halfway, so the position counts as unknown until StartWalkAt sets it.
  FCurrentFolder = -2;
  try {
    if (!EnterUnlessLink(ARemoteDir, ANothingDone)) return std::nullopt;
  } catch (const EIdException& e) {
    // With the session lost no later command can work, so the error ends the batch instead of
    // becoming a report line.
    if (SessionGone()) throw;
    AddProblem(ARemoteDir, Reason(e));
    return std::nullopt;
  }
  std::string remote = FRemote.CurrentDir();
  // The path is the walk's key in FVisited. Without it, a folder that leads back to the top could
  // not be recognised.
  if (remote.empty()) {
    AddProblem(ARemoteDir, "The server does not name its current folder (PWD); " + ANothingDone);
    return std::nullopt;
  }
  return remote;
}

// Expects an empty plan and the server already inside the folder: the entry must get index 0, as
// FCurrentFolder is set to that. Its Path stays empty, so everything below is reported relative to
// it.
void TIdFTPBatch::StartWalkAt(const std::string& ARemotePath, const std::string& ARemoteDir) {
  FFolders.push_back({ARemotePath, -1, ARemoteDir, "", false});
  FVisited.insert(ARemotePath);
  FCurrentFolder = 0;
}

bool TIdFTPBatch::WithinDepth(int ADepth, const std::string& APath) {
  // The top folder is level 0. With MaxDepth 32 a folder at level 32 is still walked, and one at
  // level 33 is reported.
  if (ADepth <= MaxDepth) return true;
  AddProblem(APath, "Nested deeper than " + std::to_string(MaxDepth) + " folders; skipped.");
  return false;
}

// Called after something was added, so a limit is noticed when it is passed by one. The throw
// leaves all levels of the walk at once; DownloadFolder and UploadFolder catch it, drop the
// planned files and report it.
void TIdFTPBatch::CheckBudget() {
  // The extra 1 is the top folder, which is in FFolders but is no subfolder: with MaxFolders 2,
  // three entries pass and the fourth throws. A negative limit counts as 0; cast unchanged, it
  // would become a huge one.
  if (FFolders.size() > static_cast<size_t>(std::max(MaxFolders, 0)) + 1)
    throw TOverBudget{std::to_string(MaxFolders) + " folders"};
  if (FFiles.size() > static_cast<size_t>(std::max(MaxFiles, 0)))
    throw TOverBudget{std::to_string(MaxFiles) + " files"};
  if (FListingBytes > MaxListingBytes)
    throw TOverBudget{std::to_string(MaxListingBytes) + " bytes of listings"};
}

// --- Downloads ---------------------------------------------------------------------------

TIdBatchReport TIdFTPBatch::DownloadFolder(const std::string& ARemoteDir, const std::string& ALocalDir) {
  // The order matters: the local target is checked before any command is sent, the whole remote
  // tree is planned next, then files are transferred, and folders that no file needed are made
  // last.
  Begin();
  // Without its trailing slashes: "top/" names the link itself, not its target.
  FLocalRoot = ALocalDir;
  while (FLocalRoot.size() > 1 && FLocalRoot.back() == '/') FLocalRoot.pop_back();
  // A link in the top folder's place would send the whole tree to the link's target.
  struct stat top {};
  // lstat looks at the link itself, not its target, so a link to a folder is refused as well. A
  // path that does not exist yet passes and is made later by OpenLocalFolder.
  if (::lstat(FLocalRoot.c_str(), &top) == 0 && !S_ISDIR(top.st_mode)) {
    AddProblem(ALocalDir, "A local file or link of that name exists; nothing was downloaded.");
    return FReport;
  }
  // The open local folders go with the batch, also when it raises.
  struct TCloseFolders {
    std::map<int, TIdFileDescriptor>& Folders;
    // Runs on each way out of DownloadFolder, so no folder handle outlives the call in the member
    // map.
    ~TCloseFolders() { Folders.clear(); }
  } closeFolders{FLocalFolders};
  KeepingCurrentDir([&] {
    const std::optional<std::string> remote = EnterWalkRoot(ARemoteDir, "nothing was downloaded.");
    // Leaves only the lambda: KeepingCurrentDir still puts the server's directory back, and the
    // report already holds the reason.
    if (!remote) return;
    StartWalkAt(*remote, ARemoteDir);
    try {
      WalkRemote(0, FLocalRoot, 0);
    } catch (const TOverBudget& over) {
      // A partly walked tree is not transferred. The return below also skips
      // MakeRemainingLocalFolders, so no local folder is made either.
      FFiles.clear();
      AddProblem(ARemoteDir, BatchNames::OverBudgetText(over, KNothingTransferred));
      return;
    }
    TransferPlan([this](const TFile& AFile) { OnHandOver ? HandOver(AFile, true) : DownloadOne(AFile); });
    // Must follow the transfers, which make the folders they need themselves. It is not reached
    // when TransferPlan raises.
    MakeRemainingLocalFolders();
  });
  return FReport;
}

// Lists the folder completely before it enters a subfolder, then goes down depth first. Parents
// are therefore added to FFolders before their children, which FailFolder and
// MakeRemainingLocalFolders rely on.
void TIdFTPBatch::WalkRemote(int AFolder, const std::string& ALocalDir, int ADepth) {
  // A copy, not a reference: the recursion appends to FFolders, which may move its elements.
  const std::string folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
  const std::optional<std::vector<TIdFTPListItem>> items = ListFolder(AFolder, true);
  if (!items) return;
  std::vector<std::string> subfolders;
  PlanListing(AFolder, ALocalDir, *items, subfolders);
  for (const std::string& name : subfolders) {
    const std::string path = BatchNames::Join(folderPath, name);
    const std::string local = BatchNames::Join(ALocalDir, name);
    // Tested before the subfolder is entered, so a folder that is too deep costs no command and
    // gets no entry in the plan.
    if (!WithinDepth(ADepth + 1, path)) continue;
    const int subfolder = EnterRemoteSubfolder(AFolder, name, path);
    if (subfolder < 0) continue;
    // The subfolder is in FFolders by now, and later entries refer to others by index, so it is
    // marked as failed rather than removed. MakeRemainingLocalFolders then passes it over.
    if (LocalFolderFree(local, path))
      WalkRemote(subfolder, local, ADepth + 1);
    else
      FailFolder(subfolder);
  }
}

std::optional<std::vector<TIdFTPListItem>> TIdFTPBatch::ListFolder(int AFolder, bool ATransfer) {
  std::vector<TIdFTPListItem> items;
  try {
    CheckCancelled();
    EnterFolder(AFolder);
    items = ListCurrentFolder(ATransfer);
  } catch (const EIdTransferAborted&) {
    // Handled ahead of EIdException so that a cancel ends the walk instead of becoming one
    // folder's problem.
    throw;
  } catch (const EIdException& e) {
    if (SessionGone()) throw;
    const std::string& folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
    // The top folder's Path is empty, so it is shown as "." in the report.
    AddProblem(folderPath.empty() ? "." : folderPath, Reason(e));
    return std::nullopt;
  }
  // Outside the try block: this checks the bytes that the listing has just added. Those of a
  // refused listing are seen at the next check.
  CheckBudget();
  return items;
}

std::vector<TIdFTPListItem> TIdFTPBatch::ListCurrentFolder(bool ATransfer) {
  // What a failed listing read counts too.
  struct TCountListed {
    TIdFTPBatch& Batch;
    const int64_t Before;
    // Adds only the growth of the remote side's counter: from 5000 before to 5800 after gives 800.
    // As a destructor it also runs when the listing raises.
    ~TCountListed() { Batch.FListingBytes += Batch.FRemote.ListedBytes() - Before; }
  } count{*this, FRemote.ListedBytes()};
  return ATransfer ? FRemote.ListForTransfer("", KeepTimes) : FRemote.ListEntries("");
}

void TIdFTPBatch::PlanListing(int AFolder, const std::string& ALocalDir, const std::vector<TIdFTPListItem>& AItems,
                              std::vector<std::string>& ASubfolders) {
  const std::string folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
  for (const TIdFTPListItem& item : AItems) {
    const std::string path = BatchNames::Join(folderPath, item.Name);
    // Tested before the name, so a link is reported as a link whatever it is called.
    if (item.Kind == ikLink) {
      AddProblem(path, "A link; links are not followed.");
    } else if (!IsPlainFileName(item.Name)) {
      AddProblem(path, BatchNames::KNotPlainName);
    } else if (item.Kind == ikFolder) {
      // Only collected here: entering it now would change the server's directory while this folder
      // is still being planned.
      ASubfolders.push_back(item.Name);
    } else if (item.Kind == ikFile) {
      // A time of the server's own clock (a plain listing's) is not the file's time.
      const std::optional<int64_t> modified =
          KeepTimes && item.ModifiedIsUtc ? item.Modified : std::optional<int64_t>();
      TFile file{AFolder, item.Name, BatchNames::Join(ALocalDir, item.Name), path, item.Size, false, modified};
      FFiles.push_back(std::move(file));
      // Checked for each file, so a single enormous listing stops just past MaxFiles instead of
      // being planned whole.
      CheckBudget();
    } else {
      AddProblem(path, BatchNames::KUnknownKind);
    }
  }
}

int TIdFTPBatch::EnterRemoteSubfolder(int AParent, const std::string& AName, const std::string& APath) {
  try {
    // The walk of the previous subfolder may have left the server deep inside it, and AName is
    // only valid in the parent.
    EnterFolder(AParent);
    // Stays unknown on every return of -1 below, even if the server did enter the folder, so the
    // next step does not assume a position.
    FCurrentFolder = -2;
    FRemote.EnterDir(AName);
    const std::string remote = FRemote.CurrentDir();
    if (remote.empty()) {
      AddProblem(APath, "The server does not name the folder's path (PWD); skipped.");
      return -1;
    }
    // A link that leads back up (or to a folder seen already) would walk for ever.
    if (!FVisited.insert(remote).second) {
      AddProblem(APath, "Leads to " + remote + ", a folder walked already; skipped.");
      return -1;
    }
    // Added only once entered and named, so the plan holds no folder without a server path.
    FFolders.push_back({remote, AParent, AName, APath, false});
    FCurrentFolder = static_cast<int>(FFolders.size()) - 1;
    CheckBudget();
    return FCurrentFolder;
  } catch (const EIdException& e) {
    if (SessionGone()) throw;
    AddProblem(APath, Reason(e));
    return -1;
  }
}

bool TIdFTPBatch::LocalFolderFree(const std::string& ALocalDir, const std::string& APath) {
  // Writing through a link could land outside the chosen folder.
  struct stat info {};
  // A failed lstat counts as free: usually nothing is there yet, and for other errors
  // OpenLocalFolder meets and reports the trouble when it makes the folder.
  if (::lstat(ALocalDir.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return true;
  AddProblem(APath, "A local file or link of that name exists; skipped.");
  return false;
}

// One pass forward is enough. With 1 below 0, 2 below 1 and 3 below 0, failing 1 reaches 2 through
// its parent and leaves 3 alone.
void TIdFTPBatch::FailFolder(int AFolder) {
  FFolders[static_cast<size_t>(AFolder)].Failed = true;
  // A folder always comes after its parent in the plan.
  for (size_t folder = static_cast<size_t>(AFolder) + 1; folder < FFolders.size(); ++folder) {
    const int parent = FFolders[folder].Parent;
    if (parent >= 0 && FFolders[static_cast<size_t>(parent)].Failed) FFolders[folder].Failed = true;
  }
}

// Calls itself for the parent until it meets an open folder or the top one, then makes and opens
// each level on the way back. The map owns the returned handle: it may be closed by a later call
// for another branch, so it must not be kept.
int TIdFTPBatch::OpenLocalFolder(int AFolder) {
  if (const auto open = FLocalFolders.find(AFolder); open != FLocalFolders.end()) return open->second.Get();
  // The reason was reported when the folder was marked, so no second line is added.
  if (FFolders[static_cast<size_t>(AFolder)].Failed) return -1;
  // Only the folders on the way down to this one stay open: a tree may hold
  // more folders than a process may hold open files.
  std::set<int> way;
  for (int folder = AFolder; folder >= 0; folder = FFolders[static_cast<size_t>(folder)].Parent) way.insert(folder);
  // For folder 3 below 1 below 0 the way is {0, 1, 3}, and an open folder 2 is closed. The
  // parent's own call keeps {0, 1}, so the handle used below stays open.
  std::erase_if(FLocalFolders, [&way](const auto& AOpen) { return way.count(AOpen.first) == 0; });

  const int parent = FFolders[static_cast<size_t>(AFolder)].Parent;
  const std::string path = parent < 0 ? FLocalRoot : FFolders[static_cast<size_t>(AFolder)].Path;
  // Also fails everything below, so later files there do not try again. An empty reason adds no
  // line.
  const auto fail = [&](const std::string& AReason) {
    if (!AReason.empty()) AddProblem(path, AReason);
    FailFolder(AFolder);
    return -1;
  };
  // Declared out here so that the handle behind "above" stays open until mkdirat and openat have
  // used it.
  TIdFileDescriptor chosen;
  int above = -1;
  std::string name;
  if (parent < 0) {
    // The top folder's parent is the folder that the person chose, as named.
    const fs::path root(FLocalRoot);
    const fs::path chosenPath = root.has_parent_path() ? root.parent_path() : fs::path(".");
    std::error_code error;
    // Its error is not looked at: the folder may exist already, and the open that follows shows
    // whether it can be used.
    fs::create_directories(chosenPath, error);
    chosen.Reset(::open(chosenPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!chosen) return fail("Cannot create the folder: " + IdStrings::SystemErrorText(errno));
    above = chosen.Get();
    name = root.filename().string();
    // "/", "." or "..": the chosen folder itself, no new name to make.
    if (name.empty() || name == "." || name == "..") {
      TIdFileDescriptor handle(::open(FLocalRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!handle) return fail("Cannot create the folder: " + IdStrings::SystemErrorText(errno));
      FFolders[static_cast<size_t>(AFolder)].Made = true;
      return (FLocalFolders[AFolder] = std::move(handle)).Get();
    }
  } else {
    above = OpenLocalFolder(parent);
    // The parent's own line says why.
    if (above < 0) return fail("");
    name = FFolders[static_cast<size_t>(AFolder)].Name;
  }
  // An existing entry is accepted for now; the openat below finds out whether it is a real folder.
  if (::mkdirat(above, name.c_str(), 0777) != 0 && errno != EEXIST)
    return fail("Cannot create the local folder: " + IdStrings::SystemErrorText(errno) + "; skipped.");
  // O_NOFOLLOW refuses a link in the last name, and working from the parent's handle keeps the
  // path above from being resolved again. Both together hold the download inside the chosen
  // folder.
  TIdFileDescriptor handle(::openat(above, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) {
    // Depending on the system, a link opened with these flags gives ELOOP or ENOTDIR; a plain file
    // gives ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) return fail("A local file or link of that name exists; skipped.");
    return fail("Cannot create the local folder: " + IdStrings::SystemErrorText(errno) + "; skipped.");
  }
  FFolders[static_cast<size_t>(AFolder)].Made = true;
  return (FLocalFolders[AFolder] = std::move(handle)).Get();
}

// Goes in plan order, parents first. A folder whose listing was refused is not marked as failed,
// so it is made too, and stays empty. A failure here marks the folders below, which the loop then
// skips.
void TIdFTPBatch::MakeRemainingLocalFolders() {
  for (size_t folder = 0; folder < FFolders.size(); ++folder)
    if (!FFolders[folder].Made && !FFolders[folder].Failed) OpenLocalFolder(static_cast<int>(folder));
}

// --- Uploads -----------------------------------------------------------------------------

TIdBatchReport TIdFTPBatch::UploadFolder(const std::string& ALocalDir, const std::string& ARemoteDir) {
  // The local tree is planned in full before the server is touched, so a bad folder or a passed
  // limit costs no command.
  Begin();
  fs::path root(ALocalDir);
  // "pics/" has an empty last part; its parent path is "pics", which supplies the name of the
  // folder to make on the server.
  if (!root.has_filename()) root = root.parent_path();
  const std::string name = root.filename().string();
  std::error_code error;
  const fs::path canonical = fs::canonical(root, error);
  if (!IsPlainFileName(name)) {
    AddProblem(ALocalDir, BatchNames::KNotPlainName);
    return FReport;
  }
  if (error || !fs::is_directory(canonical, error)) {
    AddProblem(ALocalDir, "Cannot read the folder: " + (error ? error.message() : "not a folder") + ".");
    return FReport;
  }
  // Entered before the walk so that a link inside the folder that leads back to it is recognised.
  FVisited.insert(canonical.string());
  FLocalCanonical = canonical.string();
  // Unlike in a download, Path starts with the folder's own name, as the folder itself is
  // uploaded. The server path stays empty until MakeRemoteFolder learns it.
  FFolders.push_back({"", -1, name, name, false});
  try {
    WalkLocal(0, root.string(), 0);
  } catch (const TOverBudget& over) {
    FFiles.clear();
    AddProblem(ALocalDir, BatchNames::OverBudgetText(over, KNothingTransferred));
    return FReport;
  }
  KeepingCurrentDir([&] {
    // Makes all folders before the first file goes, empty ones included. Index order puts each
    // parent before its children.
    for (size_t folder = 0; folder < FFolders.size(); ++folder) MakeRemoteFolder(static_cast<int>(folder), ARemoteDir);
    TransferPlan([this](const TFile& AFile) { OnHandOver ? HandOver(AFile, false) : UploadOne(AFile); });
  });
  return FReport;
}

bool TIdFTPBatch::LeadsOutside(const fs::directory_entry& AEntry) const {
  std::error_code error;
  if (!AEntry.is_symlink(error)) return false;
  // A dangling link is not followed anyway; it is reported as what it is.
  const fs::path target = fs::canonical(AEntry.path(), error);
  if (error) return false;
  // For the chosen folder "/home/u/pics", a target "/home/u/docs/x" gives "../docs/x" and is
  // outside, while "/home/u/pics/a" gives "a". The first whole path component is compared, so a
  // name such as "..old" counts as inside.
  const fs::path inside = target.lexically_relative(FLocalCanonical);
  return inside.empty() || *inside.begin() == "..";
}

void TIdFTPBatch::WalkLocal(int AFolder, const std::string& ALocalDir, int ADepth) {
  const std::string folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(ALocalDir, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  // What was read before the error is still planned; the report shows that the folder may be
  // incomplete.
  if (error) AddProblem(folderPath, "Cannot read the folder: " + error.message() + ".");
  // Makes the order of the plan independent of the order in which the system returns the entries.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> subfolders;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string path = BatchNames::Join(folderPath, name);
    // Follows links, so a link to a file inside the chosen folder is uploaded as a file. A
    // dangling one is neither file nor folder and is reported below.
    const fs::file_status status = entry.status(error);
    if (!IsPlainFileName(name))
      AddProblem(path, BatchNames::KNotPlainName);
    else if (LeadsOutside(entry))
      AddProblem(path, "A link leading out of the chosen folder; skipped.");
    else if (fs::is_directory(status))
      subfolders.push_back(name);
    else if (fs::is_regular_file(status)) {
      // When the size cannot be read, file_size gives the largest unsigned value, which the cast
      // turns into -1, the plan's mark for unknown.
      FFiles.push_back({AFolder, name, entry.path().string(), path, static_cast<int64_t>(entry.file_size(error)), false, {}});
      CheckBudget();
    } else
      AddProblem(path, "Not a file or folder; skipped.");
  }
  for (const std::string& name : subfolders) {
    const std::string path = BatchNames::Join(folderPath, name);
    const std::string local = BatchNames::Join(ALocalDir, name);
    if (!WithinDepth(ADepth + 1, path)) continue;
    // A link that leads back up (or to a folder seen already) would walk for ever.
    const fs::path canonical = fs::canonical(local, error);
    if (error || !FVisited.insert(canonical.string()).second) {
      AddProblem(path, error ? "Cannot read the folder: " + error.message() + "."
                             : "Leads to " + canonical.string() + ", a folder walked already; skipped.");
      continue;
    }
    FFolders.push_back({"", AFolder, name, path, false});
    CheckBudget();
    WalkLocal(static_cast<int>(FFolders.size()) - 1, local, ADepth + 1);
  }
}

void TIdFTPBatch::MakeRemoteFolder(int AFolder, const std::string& ARemoteDir) {
  const int parent = FFolders[static_cast<size_t>(AFolder)].Parent;
  // Adds no report line, since the parent's line already says that nothing below it was uploaded.
  if (parent >= 0 && FFolders[static_cast<size_t>(parent)].Failed) {
    FFolders[static_cast<size_t>(AFolder)].Failed = true;
    return;
  }
  // Outside the try block, so a cancel raised here leaves the method instead of becoming this
  // folder's problem.
  CheckCancelled();
  TFolder& folder = FFolders[static_cast<size_t>(AFolder)];
  try {
    if (parent >= 0) EnterFolder(parent);
    FCurrentFolder = -2;
    // Only the top folder goes through the upload target; the others start from their parent,
    // which has been made already.
    if (parent < 0 && !ARemoteDir.empty() && !EnterUploadTarget(ARemoteDir)) {
      folder.Failed = true;
      return;
    }
    try {
      FRemote.MakeDir(folder.Name);
    } catch (const EIdProtocolReplyError&) {
      // Most often the folder exists; whether it can be used is CWD's to say.
    }
    FRemote.EnterDir(folder.Name);
    folder.RemotePath = FRemote.CurrentDir();
    // Caught just below, so it turns into this folder's report line like a refusal by the server.
    if (folder.RemotePath.empty()) throw EIdException("The server does not name the folder's path (PWD).");
    FCurrentFolder = AFolder;
  } catch (const EIdException& e) {
    if (SessionGone()) throw;
    folder.Failed = true;
    AddProblem(folder.Path, "Cannot make the folder: " + Reason(e) + " Nothing below it was uploaded.");
  }
}

// ARemoteDir must not be empty, as its first character is read; MakeRemoteFolder checks that. Only
// the server's refusals are handled here, while other errors go on to the caller.
bool TIdFTPBatch::EnterUploadTarget(const std::string& ARemoteDir) {
  try {
    FRemote.EnterDir(ARemoteDir);
    return true;
  } catch (const EIdProtocolReplyError&) {
    if (SessionGone()) throw;
  }
  // Missing: made with the folders above it, one name at a time, as lftp's
  // and rclone's uploads do.
  std::string made;
  // The refused attempt left the server where it was, so a relative path is followed from there
  // and an absolute one from "/".
  if (ARemoteDir.front() == '/') {
    FRemote.EnterDir("/");
    made = "/";
  }
  // "/a//b" yields "", "a", "", "b"; the empty parts are skipped. At the last part find returns
  // npos, which min turns into the length, and the next start ends the loop.
  for (size_t start = 0; start < ARemoteDir.size();) {
    const size_t end = std::min(ARemoteDir.find('/', start), ARemoteDir.size());
    const std::string name = ARemoteDir.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    made = made.empty() || made.back() == '/' ? made + name : made + "/" + name;
    try {
      // Each name is entered before anything is made, so folders that exist get no "MKD".
      FRemote.EnterDir(name);
      continue;
    } catch (const EIdProtocolReplyError& e) {
      if (SessionGone()) throw;
      // "..", or a name with a backslash: not one to make.
      if (!IsPlainFileName(name)) {
        AddProblem(made, Reason(e) + " Nothing was uploaded.");
        return false;
      }
    }
    try {
      // Unlike in MakeRemoteFolder, a refusal here ends the attempt at once. Folders made for
      // earlier names stay on the server.
      FRemote.MakeDir(name);
      FRemote.EnterDir(name);
    } catch (const EIdProtocolReplyError& e) {
      if (SessionGone()) throw;
      AddProblem(made, "Cannot make the folder: " + Reason(e) + " Nothing was uploaded.");
      return false;
    }
  }
  return true;
}
