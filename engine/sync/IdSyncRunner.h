// Carries out a TIdSyncPlan: makes the plan's new folders on the target,
// hands the copies and updates to a transfer queue and waits for them, then
// deletes, each file before its folder, exactly what the plan shows and
// nothing else (a path that is no longer what the plan saw is left alone
// and reported). Local changes never leave the local folder, whatever links
// it holds; downloads keep the server's times and uploads set the local
// ones (MFMT, SETSTAT), so that planning again finds nothing to do.
#pragma once

#include "IdSyncPlan.h"

#include <functional>
#include <string>
#include <vector>

class TIdRemoteFileSystem;
class TIdTransferQueue;

class TIdSyncRunner {
public:
  // ARemote is a logged-in session for folders and deletes (the queue has
  // sessions of its own); the roots as given to the planner.
  TIdSyncRunner(const TIdSyncOptions& AOptions, TIdRemoteFileSystem& ARemote, std::string ARemoteRoot,
                std::string ALocalRoot);

  // Each transfer is checked against the server's checksum where it offers one.
  bool Verify = false;
  // Told each step as it ends, with why it failed (empty: done).
  std::function<void(const TIdSyncStep&, const std::string& AError)> OnStep;

  // Runs the steps of APlan (all of them, or those whose index is in
  // ASelected), the transfers on AQueue (which must keep times, see
  // TIdTransferQueue::KeepTimes). True when every step was done; the
  // failures are in Failures(). Blocks until the last step has ended.
  bool Run(const TIdSyncPlan& APlan, TIdTransferQueue& AQueue, const std::vector<size_t>& ASelected = {});
  // Stops a running Run from another thread: the queue's unfinished items are cancelled.
  void Cancel();

  struct TFailure {
    TIdSyncStep Step;
    std::string Error;
  };
  const std::vector<TFailure>& Failures() const { return FFailures; }

private:
  TIdSyncOptions FOptions;
  TIdRemoteFileSystem& FRemote;
  std::string FRemoteRoot;
  std::string FLocalRoot;
  std::vector<TFailure> FFailures;
};
