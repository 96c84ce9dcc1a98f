// The tool's sync-down and sync-up: the planner (TIdSyncPlanner) compares
// the two folders, the plan is printed one action a line on standard
// output ("copy PATH", "update PATH", "delete PATH", a folder's PATH ending
// in "/", escaped as listing lines are), and unless it is a dry run the
// runner (TIdSyncRunner) carries it out through a transfer queue, each line
// printed as its action completes. What was left alone (a link, a target
// newer than its source) and the comparison's fallback go to standard
// error, and so do the failures, one "PATH: REASON" line each, at the end.
// With --watch, sync-up goes on after the first run: each batch of local
// changes is planned and carried out the same way (its failures told as
// they come) until SIGINT or SIGTERM.
#pragma once

#include "IdSyncPlan.h"

#include <cstdint>
#include <string>
#include <vector>

class TIdRemoteFileSystem;
struct TIdTransferSettings;

// The options of the sync verbs, as the command line gives them.
struct TSyncArguments {
  // --dry-run: print the plan, change nothing.
  bool DryRun = false;
  // --delete, --by, --exclude (repeatable).
  bool Delete = false;
  TIdSyncCompare Compare = TIdSyncCompare::scTime;
  std::vector<std::string> Excludes;
  // --watch (sync-up): after the first run, keep uploading the local changes until stopped.
  bool Watch = false;
  // Whether any of them was given (they go with the sync verbs only).
  bool Given = false;
};

// Whether AVerb is sync-down or sync-up.
bool IsSyncVerb(const std::string& AVerb);

// Takes the sync option (--dry-run, --delete, --by, --exclude, --watch) at the front of AWords, with its value, out of
// it; false (AWords unchanged) when the front word is none of them. Throws std::invalid_argument with the reason for a
// value that is not understood.
bool TakeSyncOption(std::vector<std::string>& AWords, TSyncArguments& AArgs);

struct TSyncJob {
  TSyncArguments Options;
  // sync-up: the remote folder is made to hold what the local one holds.
  bool Upload = false;
  // As the command line names them: REMOTE may be relative to the log-in folder.
  std::string Remote;
  std::string Local;
  // --parallel: the queue's connections and the planner's listing ones; 0: one each.
  int Parallel = 0;
  // --verify: each transfer checked against the server's checksum where it offers one.
  bool Verify = false;
};

// Plans AJob on ARemote (a logged-in session, whose settings ASettings give
// the queue's connections and the planner's own) and, unless it is a dry
// run, carries the plan out. Returns the bytes transferred; AProblems is
// set when any step failed. Throws EIdException when the source cannot be
// walked or the session fails.
int64_t RunSync(TIdRemoteFileSystem& ARemote, const TIdTransferSettings& ASettings, const TSyncJob& AJob,
                bool& AProblems);
