// The sync runner's deletes against a remote file system in memory and a
// temporary local folder: exactly the steps chosen, each file before its
// folder, and never outside the two folders: a path that became a link
// (to a folder or a file outside) or changed since the plan is left alone
// and reported; a download into a folder that became a link never starts.
#include "IdSyncPlanner.h"
#include "IdSyncRunner.h"
#include "IdTransferQueue.h"
#include "MemoryRemote.h"
#include "SyncTestSides.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Drives the planner and the runner over a remote in memory and a temporary local folder, in the
// later tests by changing a side between the plan and the run. Each test builds both sides, takes
// a plan and hands that same plan to a runner with the same options and roots; steps are chosen by
// their index in the plan's Steps. The runner's result, its Failures and what is left on both
// sides then show what was done.
TIdSyncOptions Deleting(TIdSyncDirection ADirection) {
  TIdSyncOptions options;
  options.Direction = ADirection;
  options.Delete = true;
  return options;
}

// Keeps the order in which the runner recorded the failures, so comparing the list checks the
// order of the attempts as well.
std::vector<std::string> FailedPaths(const TIdSyncRunner& ARunner) {
  std::vector<std::string> paths;
  for (const auto& failure : ARunner.Failures()) paths.push_back(failure.Step.Path);
  return paths;
}

TEST(SyncRunner, DeletesWhatThePlanShowsFilesBeforeTheirFolders) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  remote.AddFile("/site/a.txt", "a");
  remote.AddFile("/site/dir/b.txt", "b");
  remote.AddFile("/site/dir/sub/c.txt", "c");
  // The local folder is empty, so an upload with deletes finds everything below /site to be
  // surplus.
  const TIdSyncOptions options = Deleting(TIdSyncDirection::sdUpload);
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  // A folder has to be empty when its turn comes: the files go first, then dir/sub, and only then
  // dir.
  ASSERT_EQ(PlanLines(plan), (std::vector<std::string>{"delete a.txt", "delete dir/b.txt", "delete dir/sub/c.txt",
                                                        "delete dir/sub/", "delete dir/"}));
  // Empty settings are enough, because deletes go through the remote itself; the last check
  // confirms that the queue got no item.
  TIdTransferQueue queue({}, 1);
  TIdSyncRunner runner(options, remote, "/site", local.Path);
  std::vector<std::string> told;
  // The error is appended to the path, so a step that failed would spoil the comparison below.
  runner.OnStep = [&](const TIdSyncStep& AStep, const std::string& AError) { told.push_back(AStep.Path + AError); };
  EXPECT_TRUE(runner.Run(plan, queue));
  EXPECT_EQ(told, (std::vector<std::string>{"a.txt", "dir/b.txt", "dir/sub/c.txt", "dir/sub", "dir"}));
  // The root is never a step of its own, so it stays even when everything in it goes.
  EXPECT_TRUE(remote.Exists("/site"));
  EXPECT_FALSE(remote.Exists("/site/a.txt"));
  EXPECT_FALSE(remote.Exists("/site/dir"));
  EXPECT_TRUE(queue.Items().empty());
}

TEST(SyncRunner, RunsOnlyTheChosenSteps) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  PutLocalFile(local.Path + "/a.txt", "a", 1);
  PutLocalFile(local.Path + "/b.txt", "b", 1);
  const TIdSyncOptions options = Deleting(TIdSyncDirection::sdDownload);
  // The source has to exist and be empty, which makes both local files surplus.
  remote.AddFolder("/site");
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  // Stops the test here if there are fewer steps, since index 1 is used below.
  ASSERT_EQ(plan.Steps.size(), 2U);
  TIdTransferQueue queue({}, 1);
  TIdSyncRunner runner(options, remote, "/site", local.Path);
  // Index 1 is the delete of b.txt; the delete of a.txt at index 0 is not chosen and must not
  // happen.
  EXPECT_TRUE(runner.Run(plan, queue, {1}));
  EXPECT_EQ(LocalTree(local.Path), std::vector<std::string>{"a.txt = a"});
}

// In two parts, for a caller that queues the transfers itself: the chosen
// copies come back as queue items after their new folders were made, and
// the deletes run alone afterwards.
TEST(SyncRunner, InTwoPartsMakesFoldersQueuesCopiesThenDeletes) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  PutLocalFile(local.Path + "/new/a.txt", "a", 1);
  PutLocalFile(local.Path + "/other/b.txt", "b", 1);
  remote.AddFile("/site/old.txt", "o");
  const TIdSyncOptions options = Deleting(TIdSyncDirection::sdUpload);
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  ASSERT_EQ(PlanLines(plan), (std::vector<std::string>{"copy new/a.txt", "copy other/b.txt", "delete old.txt",
                                                        "folder new", "folder other"}));
  TIdSyncRunner runner(options, remote, "/site", local.Path);
  // Index 0 is the copy of new/a.txt and index 2 the delete of old.txt. Only the copy yields an
  // item; the delete waits for RunDeletes.
  const std::vector<TIdSyncRunner::TQueued> queued = runner.PrepareTransfers(plan, {0, 2});
  ASSERT_EQ(queued.size(), 1U);
  // Each item comes with a pointer into the plan's own steps, so the plan has to stay alive and
  // unchanged for as long as the pairs are used.
  EXPECT_EQ(queued[0].first, &plan.Steps[0]);
  EXPECT_EQ(queued[0].second.Direction, TIdQueueDirection::qdUpload);
  EXPECT_EQ(queued[0].second.RemotePath, "/site/new/a.txt");
  EXPECT_EQ(queued[0].second.LocalPath, local.Path + "/new/a.txt");
  // Only the folder that a chosen copy goes into; nothing deleted yet.
  EXPECT_TRUE(remote.Exists("/site/new"));
  EXPECT_FALSE(remote.Exists("/site/other"));
  EXPECT_TRUE(remote.Exists("/site/old.txt"));
  // Takes the same choice again and now passes over the copy. A real caller would run the queued
  // items before this; here a.txt is never uploaded.
  runner.RunDeletes(plan, {0, 2});
  EXPECT_FALSE(remote.Exists("/site/old.txt"));
  EXPECT_TRUE(runner.Failures().empty());
}

TEST(SyncRunner, LocalDeletesNeverLeaveTheLocalFolder) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  TSyncLocalFolder outside;
  remote.AddFolder("/site");
  PutLocalFile(local.Path + "/gone.txt", "gone", 1);
  PutLocalFile(local.Path + "/dir/f.txt", "f", 1);
  PutLocalFile(local.Path + "/dir/sub/g.txt", "g", 1);
  PutLocalFile(local.Path + "/changed.txt", "old", 1);
  const TIdSyncOptions options = Deleting(TIdSyncDirection::sdDownload);
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  // Four files and two folders: all of the local tree is surplus, as /site is empty.
  ASSERT_EQ(plan.Steps.size(), 6U);
  // After the plan: the folder became a link to an outside folder of the
  // same files, the file a link to an outside file, and a file grew.
  PutLocalFile(outside.Path + "/f.txt", "f", 1);
  PutLocalFile(outside.Path + "/sub/g.txt", "g", 1);
  PutLocalFile(outside.Path + "/gone.txt", "gone", 1);
  // The real entries have to go first, since a link cannot be made where something already exists.
  fs::remove_all(local.Path + "/dir");
  fs::remove(local.Path + "/gone.txt");
  fs::create_directory_symlink(outside.Path, local.Path + "/dir");
  fs::create_symlink(outside.Path + "/gone.txt", local.Path + "/gone.txt");
  // The path and the time stay as planned; only the size goes from 3 bytes to 5.
  PutLocalFile(local.Path + "/changed.txt", "grown", 1);

  TIdTransferQueue queue({}, 1);
  TIdSyncRunner runner(options, remote, "/site", local.Path);
  EXPECT_FALSE(runner.Run(plan, queue));
  EXPECT_EQ(LocalTree(outside.Path),
            (std::vector<std::string>{"f.txt = f", "gone.txt = gone", "sub/", "sub/g.txt = g"}));
  // All six steps fail. The outside files match the planned ones in name, content and time, so for
  // them the link is the only sign that something changed. Four of the failures come from dir
  // alone, since whatever lies below it would be reached through the link.
  EXPECT_EQ(FailedPaths(runner), (std::vector<std::string>{"changed.txt", "gone.txt", "dir/f.txt", "dir/sub/g.txt",
                                                           "dir/sub", "dir"}));
  EXPECT_EQ(runner.Failures()[0].Error, "No longer what the plan saw; left alone.");
  // The links themselves stay too: they are not the folder and the file that the plan meant to
  // delete.
  EXPECT_TRUE(fs::is_symlink(local.Path + "/dir"));
  EXPECT_TRUE(fs::is_symlink(local.Path + "/gone.txt"));
}

TEST(SyncRunner, RemoteDeletesNeverLeaveTheRemoteFolder) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  remote.AddFile("/site/dir/f.txt", "f");
  remote.AddFile("/site/gone.txt", "gone");
  remote.AddFile("/outside/f.txt", "f");
  remote.AddFile("/outside/gone.txt", "gone");
  const TIdSyncOptions options = Deleting(TIdSyncDirection::sdUpload);
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  ASSERT_EQ(PlanLines(plan), (std::vector<std::string>{"delete gone.txt", "delete dir/f.txt", "delete dir/"}));
  remote.RemoveFile("/site/dir/f.txt");
  remote.RemoveDir("/site/dir");
  remote.RemoveFile("/site/gone.txt");
  // The same names and contents exist behind both links, so a delete that followed them would find
  // its file and succeed.
  remote.AddLink("/site/dir", "/outside");
  remote.AddLink("/site/gone.txt", "/outside/gone.txt");

  TIdTransferQueue queue({}, 1);
  TIdSyncRunner runner(options, remote, "/site", local.Path);
  EXPECT_FALSE(runner.Run(plan, queue));
  EXPECT_EQ(FailedPaths(runner), (std::vector<std::string>{"gone.txt", "dir/f.txt", "dir"}));
  EXPECT_EQ(remote.File("/outside/f.txt"), "f");
  EXPECT_EQ(remote.File("/outside/gone.txt"), "gone");
  // Looking for the word at position 0 asks whether the request begins with it. Checking requests
  // and not just files also catches a removal that was tried and failed.
  for (const std::string& request : remote.RequestsAt("/outside"))
    EXPECT_EQ(request.rfind("REMOVE", 0), std::string::npos) << request;
}

TEST(SyncRunner, ADownloadIntoAFolderThatBecameALinkIsLeftAlone) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  TSyncLocalFolder outside;
  remote.AddFile("/site/dir/f.txt", "f");
  fs::create_directories(local.Path + "/dir");
  // The default options mean a download without deletes, so the one step is the copy.
  const TIdSyncOptions options;
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  ASSERT_EQ(PlanLines(plan), std::vector<std::string>{"copy dir/f.txt"});
  // Plain remove is enough, as the folder is still empty.
  fs::remove(local.Path + "/dir");
  fs::create_directory_symlink(outside.Path, local.Path + "/dir");
  TIdTransferQueue queue({}, 1);
  TIdSyncRunner runner(options, remote, "/site", local.Path);
  EXPECT_FALSE(runner.Run(plan, queue));
  EXPECT_EQ(FailedPaths(runner), std::vector<std::string>{"dir/f.txt"});
  // The refusal comes before queueing. An item in the queue could still be carried out later and
  // write through the link.
  EXPECT_TRUE(queue.Items().empty());
  // The outside folder was empty from the start, so a single file written through the link would
  // show here.
  EXPECT_TRUE(LocalTree(outside.Path).empty());
}

}  // namespace
