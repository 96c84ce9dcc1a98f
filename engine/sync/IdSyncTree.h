// One side of a sync as its walk saw it: each listed folder's entries by
// name, the folders that could not be listed, and those that hold something
// the walk left out (so that they are never deleted whole). Paths are
// relative to the side's top folder ("" is the top itself).
#pragma once

#include "IdSyncPlan.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

enum class TIdSyncKind : uint8_t {
  skFile,
  skFolder,
  skLink,
  // Neither file, folder nor link, or of a kind no listing tells.
  skOther,
  // A name that cannot be a local name or one path component.
  skBadName,
};

struct TIdSyncNode {
  TIdSyncKind Kind = TIdSyncKind::skOther;
  TIdSyncFile File;
};

struct TIdSyncTree {
  // The top folder does not exist.
  bool Missing = false;
  std::map<std::string, std::map<std::string, TIdSyncNode>> Folders;
  // Folders that were not listed, with why.
  std::map<std::string, std::string> Unlisted;
  // Folders that hold an excluded entry.
  std::set<std::string> HoldsExcluded;
};

// How far one walk may go: a hostile listing cannot make it hold more.
struct TIdSyncLimits {
  int MaxDepth = 32;
  size_t MaxFolders = 100'000;
  // Entries of every kind (files, folders, links, others) together.
  size_t MaxEntries = 1'000'000;
  int64_t MaxListingBytes = int64_t{1} << 30;
};

// The exclusion rule: glob patterns (fnmatch) on the relative path; a
// pattern without "/" matches the name at any depth, one with "/" the whole
// path from the top ("docs/*.pdf", a leading "/" allowed), and a pattern
// ending in "/" matches folders only.
class TIdSyncExcludes {
public:
  explicit TIdSyncExcludes(const std::vector<std::string>& APatterns);
  bool Excluded(const std::string& APath, const std::string& AName, bool AFolder) const;

private:
  struct TPattern {
    std::string Glob;
    bool Anchored = false;
    bool FoldersOnly = false;
  };
  std::vector<TPattern> FPatterns;
};

namespace SyncPaths {
// "a/b" from "a" and "b"; "b" from "" and "b".
std::string Join(const std::string& ARelative, const std::string& AName);
// The side's absolute path of ARelative under ARoot (a folder without a trailing "/", or "/").
std::string Under(const std::string& ARoot, const std::string& ARelative);
// APath without its trailing slashes ("/" stays).
std::string Trimmed(std::string APath);
// How many names deep ARelative lies below the top ("" is 0, "a/b" is 2).
int Depth(const std::string& ARelative);
// The folder part of a relative path ("" for a top-level name) and its last name.
std::string ParentOf(const std::string& ARelative);
std::string NameOf(const std::string& ARelative);
}  // namespace SyncPaths
