// What synchronizing two folders would do: one step a file (copy, update,
// delete), and what was seen and left alone. A planner (TIdSyncPlanner)
// makes it by comparing the two trees; a runner (TIdSyncRunner) carries it
// out. Paths are relative to the two folders, '/' between names, the names'
// own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TIdSyncDirection : uint8_t {
  // The local folder is made to hold what the remote one holds.
  sdDownload,
  // The remote folder is made to hold what the local one holds.
  sdUpload,
};

enum class TIdSyncCompare : uint8_t {
  // Size, and the source newer than the target beyond the times' precision.
  scTime,
  scSize,
  // The server's checksum against the local file's; where the server offers
  // none, as scTime (and the plan says so).
  scChecksum,
};

struct TIdSyncOptions {
  TIdSyncDirection Direction = TIdSyncDirection::sdDownload;
  TIdSyncCompare Compare = TIdSyncCompare::scTime;
  // Plan deletes of what the target holds and the source does not.
  bool Delete = false;
  // Glob patterns of paths left out on both sides ("*.tmp", "build/",
  // "docs/*.pdf"); a pattern ending in "/" matches folders only.
  std::vector<std::string> Excludes;
};

enum class TIdSyncAction : uint8_t { saCopy, saUpdate, saDelete };

// One side's entry as the walk saw it.
struct TIdSyncFile {
  bool Folder = false;
  int64_t Size = -1;
  // Seconds since 1970, UTC; unset when that side does not tell.
  std::optional<int64_t> Modified;
  // The precision of Modified in seconds (1 for MLSD, MDTM, SFTP and local
  // files; 60 or more for a LIST line without seconds or year).
  int64_t Precision = 1;
};

struct TIdSyncStep {
  TIdSyncAction Action = TIdSyncAction::saCopy;
  std::string Path;
  // A delete of a folder (after everything in it) rather than of a file.
  bool Folder = false;
  // What the source and the target hold at Path (unset: nothing).
  std::optional<TIdSyncFile> Source;
  std::optional<TIdSyncFile> Target;
};

// Something left alone, with why: a link on either side, a target newer
// than its source, a name that cannot be a local name, a folder that could
// not be listed.
struct TIdSyncRemark {
  std::string Path;
  std::string Text;
};

struct TIdSyncPlan {
  // Copies and updates first, in the walk's order (a folder's files before
  // its subfolders'), then deletes: each folder's files before the folder.
  std::vector<TIdSyncStep> Steps;
  // Folders of the source that the target lacks (made before the copies),
  // parents before children.
  std::vector<std::string> NewFolders;
  // The target folder itself does not exist: the runner makes it, with its
  // parents, before anything else.
  bool NewTargetRoot = false;
  std::vector<TIdSyncRemark> Remarks;
  // Said once when the comparison had to fall back: "The server keeps no
  // modification times: ...", "The server cannot set modification times:
  // ..." (uploads) or "The server computes no checksums: ..." (more than
  // one joined by a blank); empty otherwise.
  std::string Fallback;
};
