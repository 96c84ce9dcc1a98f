// The two sides of a sync test: a local temporary folder and a remote root,
// set up by what the source and the target hold whichever way the sync
// goes, and a plan written as lines ("copy a.txt", "delete old/",
// "folder sub", "remark link") that a test compares with what it expects.
#pragma once

#include "IdSyncPlan.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct TSyncLocalFolder {
  TSyncLocalFolder() {
    char name[] = "/tmp/vondrel-sync-XXXXXX";
    if (::mkdtemp(name)) Path = name;
  }
  ~TSyncLocalFolder() { std::filesystem::remove_all(Path); }
  TSyncLocalFolder(const TSyncLocalFolder&) = delete;
  TSyncLocalFolder& operator=(const TSyncLocalFolder&) = delete;
  std::string Path;
};

// Writes a local file (and its folders) with its modification time.
inline void PutLocalFile(const std::string& APath, const std::string& AContent, int64_t AModified) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AContent;
  const timespec times[2] = {{AModified, 0}, {AModified, 0}};
  ::utimensat(AT_FDCWD, APath.c_str(), times, 0);
}

// The plan as lines: its steps in order, then its new folders, then the
// paths of its remarks in order ("delete PATH/" for a folder).
inline std::vector<std::string> PlanLines(const TIdSyncPlan& APlan) {
  std::vector<std::string> lines;
  for (const TIdSyncStep& step : APlan.Steps) {
    const char* action = step.Action == TIdSyncAction::saCopy ? "copy " : step.Action == TIdSyncAction::saUpdate
                                                                             ? "update "
                                                                             : "delete ";
    lines.push_back(action + step.Path + (step.Folder ? "/" : ""));
  }
  for (const std::string& folder : APlan.NewFolders) lines.push_back("folder " + folder);
  for (const TIdSyncRemark& remark : APlan.Remarks) lines.push_back("remark " + remark.Path);
  return lines;
}

// Every file below ARoot (a local folder) with its bytes, links as "-> TARGET", by relative path.
inline std::vector<std::string> LocalTree(const std::string& ARoot) {
  std::vector<std::string> tree;
  for (auto it = std::filesystem::recursive_directory_iterator(ARoot); it != std::filesystem::end(it); ++it) {
    const std::string path = std::filesystem::relative(it->path(), ARoot).string();
    if (it->is_symlink())
      tree.push_back(path + " -> " + std::filesystem::read_symlink(it->path()).string());
    else if (it->is_directory())
      tree.push_back(path + "/");
    else {
      std::ifstream in(it->path(), std::ios::binary);
      tree.push_back(path + " = " + std::string(std::istreambuf_iterator<char>(in), {}));
    }
  }
  std::sort(tree.begin(), tree.end());
  return tree;
}
