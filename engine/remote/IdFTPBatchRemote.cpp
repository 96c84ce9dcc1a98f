// The batch's work on remote folders alone: counting, deleting and changing
// the mode of a folder with everything below it. The walk lists each folder
// (TIdRemoteFileSystem::ListEntries; over FTP MLSD when the server has it,
// else LIST, and MLSD's files and folders checked against the folder's LIST,
// as MLSD may show a link as its target; the top folder checked in its
// parent's listing, as EnterWalkRoot does) under the same bounds, depth and
// cycle rules as a folder download, into a plan of folders and files; the
// work then runs bottom-up on that plan (for a deletion, the plan that its
// caller counted).
#include "IdFTPBatch.h"

#include "IdException.h"
#include "IdFTPBatchNames.h"
#include "IdPlainFileName.h"
#include "IdRemoteFileSystem.h"

namespace {

std::string Reason(const EIdException& AError) { return BatchNames::OneLine(AError.what()); }

using BatchNames::TOverBudget;

}  // namespace

bool TIdFTPBatch::WalkRemoteTree(const std::string& ARemoteDir) {
  const std::optional<std::string> remote = EnterWalkRoot(ARemoteDir, "nothing was done.");
  if (!remote) return false;
  if (*remote == "/") {
    AddProblem(ARemoteDir, "This is the server's root folder; nothing was done.");
    return false;
  }
  StartWalkAt(*remote, ARemoteDir);
  try {
    WalkTreeFolder(0, 0);
  } catch (const TOverBudget& over) {
    AddProblem(ARemoteDir, BatchNames::OverBudgetText(over, "nothing was done."));
    return false;
  }
  return true;
}

void TIdFTPBatch::WalkTreeFolder(int AFolder, int ADepth) {
  const std::string folderPath = FFolders[static_cast<size_t>(AFolder)].Path;
  // The same bounds as a download's walk.
  const std::optional<std::vector<TIdFTPListItem>> items = ListFolder(AFolder, false);
  if (!items) return;
  std::vector<std::string> subfolders;
  for (const TIdFTPListItem& item : *items) {
    const std::string path = BatchNames::Join(folderPath, item.Name);
    if (!IsPlainFileName(item.Name)) {
      AddProblem(path, BatchNames::KNotPlainName);
    } else if (item.Kind == ikFolder) {
      subfolders.push_back(item.Name);
    } else if (item.Kind == ikOther) {
      // Neither "DELE" nor "SITE CHMOD" is safe on what may be a link.
      AddProblem(path, BatchNames::KUnknownKind);
    } else {
      TFile file{AFolder, item.Name, "", path, item.Size, item.Kind == ikLink, {}};
      FFiles.push_back(std::move(file));
      CheckBudget();
    }
  }
  for (const std::string& name : subfolders) {
    const std::string path = BatchNames::Join(folderPath, name);
    if (!WithinDepth(ADepth + 1, path)) continue;
    const size_t folders = FFolders.size();
    int subfolder = -1;
    try {
      subfolder = EnterRemoteSubfolder(AFolder, name, path);
    } catch (...) {
      // Past the bound of folders (the only error that EnterRemoteSubfolder
      // lets through besides a lost session): this walk's own text.
      if (FFolders.size() <= folders) throw;
      throw TOverBudget{std::to_string(MaxFolders) + " folders"};
    }
    if (subfolder >= 0) WalkTreeFolder(subfolder, ADepth + 1);
  }
}

void TIdFTPBatch::ApplyBottomUp(const std::string& AStart, const std::string& ARemoteDir,
                                const std::function<bool(const TFile&)>& AOne,
                                const std::function<bool(int, const std::string&)>& AFolderDone) {
  std::vector<std::vector<const TFile*>> filesOf(FFolders.size());
  for (const TFile& file : FFiles) filesOf[static_cast<size_t>(file.Folder)].push_back(&file);
  // Folders come after their parents.
  for (size_t folder = FFolders.size(); folder-- > 0;) {
    for (const TFile* file : filesOf[folder]) {
      CheckCancelled();
      EnterFolder(static_cast<int>(folder));
      if (!AOne(*file)) return;
    }
    CheckCancelled();
    const int parent = FFolders[folder].Parent;
    if (parent >= 0) {
      EnterFolder(parent);
      if (!AFolderDone(static_cast<int>(folder), FFolders[folder].Name)) return;
    } else {
      // The top folder by the caller's own name, from where the batch started.
      FCurrentFolder = -2;
      FRemote.EnterDir(AStart);
      if (!AFolderDone(0, ARemoteDir)) return;
    }
  }
}

TIdFTPBatch::TFolderPlan TIdFTPBatch::PlanFolder(const std::string& ARemoteDir) {
  Begin();
  TFolderPlan plan;
  plan.RemoteDir = ARemoteDir;
  KeepingCurrentDir([&] {
    plan.FStart = FRemote.CurrentDir();
    if (plan.FStart.empty()) {
      AddProblem(ARemoteDir, "The server does not name its current folder (PWD); nothing was done.");
      return;
    }
    if (!WalkRemoteTree(ARemoteDir)) return;
    plan.FComplete = true;
    plan.Count.Folders = static_cast<int>(FFolders.size()) - 1;
    for (const TFile& file : FFiles) {
      if (file.Link) {
        ++plan.Count.Links;
      } else {
        ++plan.Count.Files;
        plan.Count.Bytes += file.Size > 0 ? file.Size : 0;
      }
    }
  });
  plan.Problems = FReport.Problems;
  plan.FFolders = FFolders;
  plan.FFiles = FFiles;
  return plan;
}

TIdFolderCount TIdFTPBatch::CountFolder(const std::string& ARemoteDir) { return PlanFolder(ARemoteDir).Count; }

TIdBatchReport TIdFTPBatch::DeleteFolder(const std::string& ARemoteDir) {
  const TFolderPlan plan = PlanFolder(ARemoteDir);
  return DeletePlanned(plan);
}

TIdBatchReport TIdFTPBatch::DeletePlanned(const TFolderPlan& APlan) {
  Begin();
  const std::string& remoteDir = APlan.RemoteDir;
  if (!APlan.FComplete || !APlan.Problems.empty()) {
    // Whatever the walk could not take would stay, and so would every folder above it.
    FReport.Problems = APlan.Problems;
    AddProblem(remoteDir, "Nothing was deleted.");
    return FReport;
  }
  FFolders = APlan.FFolders;
  FFiles = APlan.FFiles;
  FCurrentFolder = -2;
  KeepingCurrentDir([&] {
    int filesLeft = static_cast<int>(FFiles.size());
    int foldersLeft = static_cast<int>(FFolders.size());
    const auto stop = [&](const std::string& APath, const EIdException& AError) {
      AddProblem(APath, Reason(AError));
      AddProblem(remoteDir, "Deletion stopped; left: " + std::to_string(filesLeft) + " files and " +
                                std::to_string(foldersLeft) + " folders (" + remoteDir + " included).");
      return false;
    };
    ApplyBottomUp(
        APlan.FStart, remoteDir,
        [&](const TFile& AFile) {
          try {
            FRemote.RemoveFile(AFile.RemoteName);
          } catch (const EIdException& e) {
            if (SessionGone()) throw;
            return stop(AFile.Path, e);
          }
          --filesLeft;
          ++FReport.Completed;
          return true;
        },
        [&](int AFolder, const std::string& AName) {
          try {
            FRemote.RemoveDir(AName);
          } catch (const EIdException& e) {
            if (SessionGone()) throw;
            return stop(AFolder == 0 ? remoteDir : FFolders[static_cast<size_t>(AFolder)].Path, e);
          }
          --foldersLeft;
          ++FReport.Completed;
          return true;
        });
  });
  return FReport;
}

TIdBatchReport TIdFTPBatch::ChangeModeTree(const std::string& ARemoteDir, uint32_t AFileMode, uint32_t AFolderMode) {
  Begin();
  KeepingCurrentDir([&] {
    const std::string start = FRemote.CurrentDir();
    if (start.empty()) {
      AddProblem(ARemoteDir, "The server does not name its current folder (PWD); nothing was changed.");
      return;
    }
    if (!WalkRemoteTree(ARemoteDir)) return;
    const auto change = [&](const std::string& AName, const std::string& APath, uint32_t AMode) {
      try {
        FRemote.ChangeMode(AName, AMode);
        ++FReport.Completed;
      } catch (const EIdException& e) {
        if (SessionGone()) throw;
        AddProblem(APath, Reason(e));
      }
      return true;
    };
    ApplyBottomUp(
        start, ARemoteDir,
        [&](const TFile& AFile) {
          if (AFile.Link) {
            AddProblem(AFile.Path, "A link; links are not followed.");
            return true;
          }
          return change(AFile.RemoteName, AFile.Path, AFileMode);
        },
        [&](int AFolder, const std::string& AName) {
          return change(AName, AFolder == 0 ? ARemoteDir : FFolders[static_cast<size_t>(AFolder)].Path, AFolderMode);
        });
  });
  return FReport;
}
