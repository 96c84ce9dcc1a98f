// The local side of a sync: the top folder and everything below it read
// into a TIdSyncTree, each folder opened from its parent without following a
// link, each entry looked at with lstat's eyes (a link is a link).
#pragma once

#include "IdSyncTree.h"

#include <atomic>
#include <string>

class TIdSyncLocalWalk {
public:
  TIdSyncLocalWalk(const TIdSyncExcludes& AExcludes, const TIdSyncLimits& ALimits, const std::atomic<bool>& ACancelled);

  // A missing top folder gives a tree that says so; a link or a file in its
  // place, or a top folder that cannot be read, throws EIdException.
  // Cancelling throws EIdTransferAborted.
  TIdSyncTree Walk(const std::string& ARoot);

private:
  void WalkFolder(int AFolder, const std::string& APath, int ADepth);
  TIdSyncNode NodeOf(int AFolder, const std::string& AName) const;

  const TIdSyncExcludes& FExcludes;
  const TIdSyncLimits& FLimits;
  const std::atomic<bool>& FCancelled;
  TIdSyncTree FTree;
  size_t FEntries = 0;
};
