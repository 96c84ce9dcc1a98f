// The batch's folder walks: a remote folder listed with LIST (downloads) or a
// local one read from the file system (uploads), each into a plan of folders
// and files before the first transfer, so that OnFile knows the count and
// the total bytes.
#include "IdFTPBatch.h"

#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"
#include "IdListingEntry.h"

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// UNIX listings show a link as "lrwxrwxrwx ... NAME -> TARGET".
bool IsLinkLine(const std::string& ALine, TListingStyle AStyle) {
  // Only the type flag that starts a UNIX line marks a link; the emptiness test keeps front() off
  // an empty string.
  return AStyle == TListingStyle::lsUnix && !ALine.empty() && ALine.front() == 'l';
}

// Cuts at the first arrow: "a -> b" gives "a". Without an arrow find() returns npos, so substr
// keeps the whole name.
std::string LinkName(const std::string& AName) { return AName.substr(0, AName.find(" -> ")); }

std::string Reason(const EIdException& AError) { return BatchNames::OneLine(AError.what()); }

}  // namespace

// The root has depth 0, so with MaxDepth 32 a folder at depth 32 is still walked and one at 33 is
// reported.
bool TIdFTPBatch::WithinDepth(int ADepth, const std::string& APath) {
  if (ADepth <= MaxDepth) return true;
  AddProblem(APath, "Nested deeper than " + std::to_string(MaxDepth) + " folders; skipped.");
  return false;
}

// --- Downloads ---------------------------------------------------------------------------

TIdBatchReport TIdFTPBatch::DownloadFolder(const std::string& ARemoteDir, const std::string& ALocalDir) {
  Begin();
  std::error_code error;
  // A folder that exists already is no error here, and missing parents are created too.
  fs::create_directories(ALocalDir, error);
  if (error) {
    AddProblem(ALocalDir, "Cannot create the folder: " + error.message());
    return FReport;
  }
  KeepingCurrentDir([&] {
    // -2 is no index into FFolders: until the change of directory is confirmed, the server's
    // position matches no planned folder.
    FCurrentFolder = -2;
    try {
      FFTP.EnterDir(ARemoteDir);
    } catch (const EIdException& e) {
      // A lost session ends the batch; any other failure becomes an entry in the report.
      if (SessionGone()) throw;
      AddProblem(ARemoteDir, Reason(e));
      return;
    }
    // ARemoteDir may be relative, so the path the server reports is what later identifies the
    // folder in FVisited.
    const std::string remote = FFTP.CurrentDir();
    if (remote.empty()) {
      AddProblem(ARemoteDir, "The server does not name its current folder (PWD); nothing was downloaded.");
      return;
    }
    // The root's empty Path makes everything below it be reported relative to the root; parent -1
    // marks it as having none.
    FFolders.push_back({remote, -1, ARemoteDir, "", false});
    FVisited.insert(remote);
    FCurrentFolder = 0;
    WalkRemote(0, ALocalDir, 0);
    TransferPlan([this](const TFile& AFile) { DownloadOne(AFile); });
  });
  return FReport;
}

void TIdFTPBatch::WalkRemote(int AFolder, const std::string& ALocalDir, int ADepth) {
  // A copy, not a reference: the recursion below appends to FFolders, which may move its elements.
  const std::string folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
  std::vector<std::string> lines;
  try {
    CheckCancelled();
    EnterFolder(AFolder);
    FFTP.ListDir(&lines, "", true);
  } catch (const EIdTransferAborted&) {
    // An abort must stop the whole batch even while the session is still open, so it may not end
    // up as a mere problem of this folder.
    throw;
  } catch (const EIdException& e) {
    if (SessionGone()) throw;
    AddProblem(folderPath.empty() ? "." : folderPath, Reason(e));
    return;
  }
  const TListingStyle style = ListingStyleOf(lines);
  // Subfolders wait until the listing is done, so the files of one folder stand next to each other
  // in FFiles, ahead of those further down.
  std::vector<std::string> subfolders;
  for (const std::string& line : lines) {
    const TListingEntry entry = ParseListingLine(line, style);
    if (entry.Kind == TListingEntry::leSkip) continue;
    const std::string path = BatchNames::Join(folderPath, entry.Name);
    // Links are sorted out before the name check because their parsed name can still carry the
    // arrow and the target.
    if (IsLinkLine(line, style))
      AddProblem(BatchNames::Join(folderPath, LinkName(entry.Name)), "A link; links are not followed.");
    else if (!IsPlainFileName(entry.Name))
      AddProblem(path, BatchNames::KNotPlainName);
    else if (entry.Kind == TListingEntry::leDirectory)
      subfolders.push_back(entry.Name);
    else
      FFiles.push_back(
          {AFolder, entry.Name, BatchNames::Join(ALocalDir, entry.Name), path, ListingSizeOf(line, style)});
  }
  for (const std::string& name : subfolders) {
    const std::string path = BatchNames::Join(folderPath, name);
    const std::string local = BatchNames::Join(ALocalDir, name);
    if (!WithinDepth(ADepth + 1, path)) continue;
    // The local folder is made only once the server has let us in, so a refused subfolder leaves
    // no empty folder behind.
    const int subfolder = EnterRemoteSubfolder(AFolder, name, path);
    if (subfolder >= 0 && MakeLocalFolder(local, path)) WalkRemote(subfolder, local, ADepth + 1);
  }
}

// Returns the new folder's index in FFolders, or -1 once the reason has been reported.
int TIdFTPBatch::EnterRemoteSubfolder(int AParent, const std::string& AName, const std::string& APath) {
  try {
    // AName is relative to the parent, and walking the previous sibling may have left the server
    // deep inside that one.
    EnterFolder(AParent);
    FCurrentFolder = -2;
    FFTP.EnterDir(AName);
    const std::string remote = FFTP.CurrentDir();
    if (remote.empty()) {
      AddProblem(APath, "The server does not name the folder's path (PWD); skipped.");
      return -1;
    }
    // A link that leads back up (or to a folder seen already) would walk for ever.
    if (!FVisited.insert(remote).second) {
      // FCurrentFolder stays -2 here, since the server has already moved into a folder that gets
      // no new entry.
      AddProblem(APath, "Leads to " + remote + ", a folder walked already; skipped.");
      return -1;
    }
    FFolders.push_back({remote, AParent, AName, APath, false});
    FCurrentFolder = static_cast<int>(FFolders.size()) - 1;
    return FCurrentFolder;
  } catch (const EIdException& e) {
    if (SessionGone()) throw;
    AddProblem(APath, Reason(e));
    return -1;
  }
}

bool TIdFTPBatch::MakeLocalFolder(const std::string& ALocalDir, const std::string& APath) {
  std::error_code error;
  // True only for a newly made folder; one that exists gives false without an error, which the
  // type check below settles.
  if (fs::create_directory(ALocalDir, error)) return true;
  std::error_code statusError;
  // symlink_status does not follow links, so a link to a directory counts as a link and is
  // refused.
  const fs::file_type type = fs::symlink_status(ALocalDir, statusError).type();
  // Writing through a link could land outside the chosen folder.
  if (type == fs::file_type::directory) return true;
  if (type != fs::file_type::not_found && !statusError)
    AddProblem(APath, "A local file or link of that name exists; skipped.");
  else
    AddProblem(APath, "Cannot create the local folder: " + error.message() + "; skipped.");
  return false;
}

// --- Uploads -----------------------------------------------------------------------------

TIdBatchReport TIdFTPBatch::UploadFolder(const std::string& ALocalDir, const std::string& ARemoteDir) {
  Begin();
  fs::path root(ALocalDir);
  // "photos/" has an empty last component; its parent path "photos" supplies the name needed for
  // the remote folder.
  if (!root.has_filename()) root = root.parent_path();
  const std::string name = root.filename().string();
  std::error_code error;
  const fs::path canonical = fs::canonical(root, error);
  if (!IsPlainFileName(name)) {
    AddProblem(ALocalDir, BatchNames::KNotPlainName);
    return FReport;
  }
  // The error from canonical() is tested first, because is_directory() overwrites it.
  if (error || !fs::is_directory(canonical, error)) {
    AddProblem(ALocalDir, "Cannot read the folder: " + (error ? error.message() : "not a folder") + ".");
    return FReport;
  }
  FVisited.insert(canonical.string());
  // Unlike a download's root, this one has its name as Path, since the folder itself is uploaded.
  // MakeRemoteFolder fills in the empty remote path.
  FFolders.push_back({"", -1, name, name, false});
  WalkLocal(0, root.string(), 0);
  KeepingCurrentDir([&] {
    // WalkLocal appends a folder after its parent, so going by index makes parents first. Empty
    // folders are created as well.
    for (size_t folder = 0; folder < FFolders.size(); ++folder) MakeRemoteFolder(static_cast<int>(folder), ARemoteDir);
    TransferPlan([this](const TFile& AFile) { UploadOne(AFile); });
  });
  return FReport;
}

void TIdFTPBatch::WalkLocal(int AFolder, const std::string& ALocalDir, int ADepth) {
  const std::string folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  // A read error ends the loop, but the entries gathered so far are still planned.
  for (fs::directory_iterator it(ALocalDir, error), end; !error && it != end; it.increment(error))
    entries.push_back(*it);
  if (error) AddProblem(folderPath, "Cannot read the folder: " + error.message() + ".");
  // Directory iteration has no defined order; sorting makes the plan repeatable.
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> subfolders;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    const std::string path = BatchNames::Join(folderPath, name);
    // status() follows links: a linked file is uploaded with its target's content, a linked folder
    // is walked, and a dangling link is reported.
    const fs::file_status status = entry.status(error);
    if (!IsPlainFileName(name))
      AddProblem(path, BatchNames::KNotPlainName);
    else if (fs::is_directory(status))
      subfolders.push_back(name);
    else if (fs::is_regular_file(status))
      FFiles.push_back({AFolder, name, entry.path().string(), path, static_cast<int64_t>(entry.file_size(error))});
    else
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
    // Appended before the recursion, so the index passed on is the last one: with 3 folders after
    // the push it is 2.
    FFolders.push_back({"", AFolder, name, path, false});
    WalkLocal(static_cast<int>(FFolders.size()) - 1, local, ADepth + 1);
  }
}

void TIdFTPBatch::MakeRemoteFolder(int AFolder, const std::string& ARemoteDir) {
  const int parent = FFolders[static_cast<size_t>(AFolder)].Parent;
  if (parent >= 0 && FFolders[static_cast<size_t>(parent)].Failed) {
    // The mark passes down the whole subtree without further reports, as the topmost failed folder
    // has its own entry.
    FFolders[static_cast<size_t>(AFolder)].Failed = true;
    return;
  }
  CheckCancelled();
  TFolder& folder = FFolders[static_cast<size_t>(AFolder)];
  try {
    if (parent >= 0) EnterFolder(parent);
    FCurrentFolder = -2;
    // Only the root is made in ARemoteDir; when that is empty, the server's current directory is
    // used.
    if (parent < 0 && !ARemoteDir.empty()) FFTP.EnterDir(ARemoteDir);
    try {
      FFTP.MakeRemoteDir(folder.Name);
    } catch (const EIdProtocolReplyError&) {
      // Most often the folder exists; whether it can be used is CWD's to say.
    }
    FFTP.EnterDir(folder.Name);
    folder.RemotePath = FFTP.CurrentDir();
    // Thrown into the handler below, so a missing path is marked and reported like a refused CWD.
    if (folder.RemotePath.empty()) throw EIdException("The server does not name the folder's path (PWD).");
    FCurrentFolder = AFolder;
  } catch (const EIdException& e) {
    if (SessionGone()) throw;
    folder.Failed = true;
    AddProblem(folder.Path, "Cannot make the folder: " + Reason(e) + " Nothing below it was uploaded.");
  }
}
