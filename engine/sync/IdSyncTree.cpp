/*
 * Turns exclusion patterns into a glob with two flags and matches entries against them, and does
 * the string work on relative paths. The constructor parses each pattern once, and Excluded then
 * tries them in order until one matches. The SyncPaths functions only handle strings and never
 * look at the disk.
 */
#include "IdSyncTree.h"

#include <algorithm>

#include <fnmatch.h>

TIdSyncExcludes::TIdSyncExcludes(const std::vector<std::string>& APatterns) {
  for (std::string glob : APatterns) {
    TPattern pattern;
    while (!glob.empty() && glob.back() == '/') {
      pattern.FoldersOnly = true;
      // "/docs/" loses both slashes here and below, and becomes the glob "docs", anchored and for
      // folders only.
      glob.pop_back();
    }
    while (!glob.empty() && glob.front() == '/') {
      pattern.Anchored = true;
      glob.erase(0, 1);
    }
    if (glob.find('/') != std::string::npos) pattern.Anchored = true;
    // A pattern that was empty or only slashes has nothing left to match and is dropped.
    if (glob.empty()) continue;
    pattern.Glob = std::move(glob);
    FPatterns.push_back(std::move(pattern));
  }
}

bool TIdSyncExcludes::Excluded(const std::string& APath, const std::string& AName, bool AFolder) const {
  for (const TPattern& pattern : FPatterns) {
    if (pattern.FoldersOnly && !AFolder) continue;
    const std::string& subject = pattern.Anchored ? APath : AName;
    if (::fnmatch(pattern.Glob.c_str(), subject.c_str(), pattern.Anchored ? FNM_PATHNAME : 0) == 0) return true;
  }
  return false;
}

namespace SyncPaths {

std::string Join(const std::string& ARelative, const std::string& AName) {
  return ARelative.empty() ? AName : ARelative + "/" + AName;
}

std::string Under(const std::string& ARoot, const std::string& ARelative) {
  if (ARelative.empty()) return ARoot;
  // The root "/" already ends in the separator, so adding another would give "//a".
  return ARoot == "/" ? "/" + ARelative : ARoot + "/" + ARelative;
}

std::string Trimmed(std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  return APath;
}

int Depth(const std::string& ARelative) {
  return ARelative.empty() ? 0 : 1 + static_cast<int>(std::count(ARelative.begin(), ARelative.end(), '/'));
}

std::string ParentOf(const std::string& ARelative) {
  const size_t slash = ARelative.rfind('/');
  return slash == std::string::npos ? std::string() : ARelative.substr(0, slash);
}

std::string NameOf(const std::string& ARelative) {
  const size_t slash = ARelative.rfind('/');
  return slash == std::string::npos ? ARelative : ARelative.substr(slash + 1);
}

}  // namespace SyncPaths
