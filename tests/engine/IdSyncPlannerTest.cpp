// The sync planner against a remote file system in memory and a temporary
// local folder: a table of cases gives exactly the plan the rules say, in
// both directions; fallbacks (no times, no checksums, times that cannot be
// set, a listing's coarse times) are said once; links, odd names and folders
// that cannot be listed are remarks, never steps; parallel listing plans as
// one session does; a hostile listing is bounded and a cancel stops the walk.
#include "IdException.h"
#include "IdStopSignal.h"
#include "IdSyncPlanner.h"
#include "MemoryRemote.h"
#include "SyncTestSides.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <algorithm>
#include <filesystem>

namespace {

// The default time of files on both sides, so two files set up without a time differ only by size
// or content. It lies 20 seconds past a full minute, which is why the test of coarse times rounds
// it down first.
constexpr int64_t KTime = 1700000000;

// What a test sets up, said of the source and the target whichever way the sync goes.
class TSides {
public:
  // Makes the remote root up front, so it exists even when a test puts nothing on that side. A
  // root that is absent is a case of its own: a missing target sets NewTargetRoot, a missing
  // source throws.
  explicit TSides(TIdSyncDirection ADirection) : Direction(ADirection) { Remote.AddFolder(RemoteRoot); }

  bool Download() const { return Direction == TIdSyncDirection::sdDownload; }
  // Puts the file on whichever side plays the given role. In a download the source is remote, in
  // an upload the target is, so the remote side is meant exactly when ASource equals Download():
  // true and true, or false and false.
  void File(bool ASource, const std::string& APath, const std::string& AContent, int64_t AModified = KTime) {
    if (ASource == Download())
      Remote.AddFile(RemoteRoot + "/" + APath, AContent, AModified);
    else
      PutLocalFile(Local.Path + "/" + APath, AContent, AModified);
  }
  void Folder(bool ASource, const std::string& APath) {
    if (ASource == Download())
      Remote.AddFolder(RemoteRoot + "/" + APath);
    else
      std::filesystem::create_directories(Local.Path + "/" + APath);
  }
  // ATarget is stored as given and need not exist, so a test can point a link at any path.
  void Link(bool ASource, const std::string& APath, const std::string& ATarget) {
    if (ASource == Download())
      Remote.AddLink(RemoteRoot + "/" + APath, ATarget);
    else
      std::filesystem::create_symlink(ATarget, Local.Path + "/" + APath);
  }
  // Takes the options by value because it overwrites their direction with the one this object was
  // built for. A test that needs other roots has to call the planner itself and set Direction by
  // hand.
  TIdSyncPlan Plan(TIdSyncOptions AOptions = {}) {
    AOptions.Direction = Direction;
    return TIdSyncPlanner(AOptions).Plan(Remote, RemoteRoot, Local.Path);
  }

  TIdSyncDirection Direction;
  TMemoryRemote Remote;
  TSyncLocalFolder Local;
  const std::string RemoteRoot = "/site";
};

// Has no state of its own; each TEST_P builds a TSides from the parameter and so runs once as a
// download and once as an upload with the same expectations.
class SyncPlanner : public ::testing::TestWithParam<TIdSyncDirection> {};

// The last argument names each instance, so a failure reads as Download or Upload instead of an
// index.
INSTANTIATE_TEST_SUITE_P(BothWays, SyncPlanner,
                         ::testing::Values(TIdSyncDirection::sdDownload, TIdSyncDirection::sdUpload),
                         [](const auto& AInfo) {
                           return AInfo.param == TIdSyncDirection::sdDownload ? "Download" : "Upload";
                         });

// Short names for the ASource argument, so that a case reads as a row: side, name, content, time.
constexpr bool S = true;
constexpr bool T = false;

// The table: one name a case, on the source, the target or both.
void SetUpCases(TSides& ASides) {
  ASides.File(S, "new.txt", "new");
  ASides.File(S, "size.txt", "longer");
  ASides.File(T, "size.txt", "short");
  // Same size and ten seconds newer on the source, so only the time can cause the update. The next
  // pair is the mirror image: there the target is newer, and the expected outcome is a remark, not
  // an overwrite.
  ASides.File(S, "newer.txt", "same", KTime + 10);
  ASides.File(T, "newer.txt", "abcd", KTime);
  ASides.File(S, "older.txt", "same", KTime);
  ASides.File(T, "older.txt", "abcd", KTime + 10);
  ASides.File(S, "same.txt", "same");
  ASides.File(T, "same.txt", "same");
  ASides.File(T, "gone.txt", "gone");
  // Present on both sides with different sizes, so it would be an update if the exclude were not
  // applied. only.tmp, on the target alone, would likewise be a delete.
  ASides.File(S, "skip.tmp", "excluded");
  ASides.File(T, "skip.tmp", "excluded, and longer");
  ASides.File(T, "only.tmp", "excluded, target only");
  ASides.Link(S, "link", "/etc");
  // The target holds a link where the source holds a file. The plan must not write through the
  // link or replace it, so a remark is expected and no update.
  ASides.Link(T, "linked.txt", "/etc/hostname");
  ASides.File(S, "linked.txt", "a file where the target has a link");
  ASides.File(S, "q\"uote.txt", "quote");
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the e of the ending would become part of the last escape.
  ASides.File(S,
              "gr\xc3\xbc\xc3\x9f"
              "e.txt",
              "utf-8");
  ASides.Folder(S, "empty");
  ASides.File(S, "sub/new.txt", "new below");
  ASides.File(T, "sub/same.txt", "same");
  ASides.File(S, "sub/same.txt", "same");
  ASides.File(S, "sub/deep/f.txt", "deep");
  // A whole tree that only the target has. Its two files and two folders must come out as four
  // deletes, contents before the folder that holds them.
  ASides.File(T, "old/x.txt", "old");
  ASides.File(T, "old/y/z.txt", "old");
  // Looks like the old tree, but an excluded folder lies inside. keep/a.txt is deleted while keep/
  // itself stays, since removing it would take keep/build/b.txt along.
  ASides.File(T, "keep/a.txt", "kept folder");
  ASides.File(T, "keep/build/b.txt", "excluded folder");
  ASides.File(S, "build/c.txt", "excluded folder");
}

TEST_P(SyncPlanner, PlansTheTableOfCasesByTheRules) {
  TSides sides(GetParam());
  SetUpCases(sides);
  TIdSyncOptions options;
  options.Excludes = {"*.tmp", "build/"};
  options.Delete = true;
  const TIdSyncPlan plan = sides.Plan(options);
  // The order is part of the check: copies and updates first, a folder's own files before those of
  // its subfolders, then deletes, folders to create and remarks. This is why sub/new.txt stands
  // before sub/deep/f.txt. Names missing here, such as same.txt and skip.tmp, must not appear at
  // all.
  const std::vector<std::string> expected = {
      "copy gr\xc3\xbc\xc3\x9f"
      "e.txt",
      "copy new.txt",
      "update newer.txt",
      "copy q\"uote.txt",
      "update size.txt",
      "copy sub/new.txt",
      "copy sub/deep/f.txt",
      "delete gone.txt",
      "delete keep/a.txt",
      "delete old/x.txt",
      "delete old/y/z.txt",
      "delete old/y/",
      "delete old/",
      "folder empty",
      "folder sub/deep",
      "remark link",
      "remark linked.txt",
      "remark older.txt",
  };
  EXPECT_EQ(PlanLines(plan), expected);
  EXPECT_FALSE(plan.NewTargetRoot);
  EXPECT_EQ(plan.Fallback, "");
  // Each step says what each side holds.
  EXPECT_EQ(plan.Steps[4].Source->Size, 6);
  // Index 4 is size.txt, with "longer" (6 bytes) on the source and "short" (5 bytes) on the
  // target; index 2 is newer.txt. Adding a case that sorts before them shifts these indexes.
  EXPECT_EQ(plan.Steps[4].Target->Size, 5);
  EXPECT_EQ(plan.Steps[2].Source->Modified, KTime + 10);

  // Without Delete, the target's own files stay and nothing says so.
  options.Delete = false;
  // The first seven expected lines are the copies and updates, which Delete must not influence. A
  // new copy or update in the table changes this count here and in the checks below.
  const std::vector<std::string> kept(expected.begin(), expected.begin() + 7);
  std::vector<std::string> keptLines = PlanLines(sides.Plan(options));
  // Cuts off the folder and remark lines that follow the steps. The minimum keeps a plan that is
  // too short from being padded with empty lines, so a failure shows what was really planned.
  keptLines.resize(std::min<size_t>(keptLines.size(), 7));
  EXPECT_EQ(keptLines, kept);
  // The lines above were cut at seven, so they could not show an extra step; this count proves
  // that no delete is left among the steps.
  EXPECT_EQ(sides.Plan(options).Steps.size(), 7U);
}

TEST_P(SyncPlanner, BySizeLeavesNewerFilesOfTheSameSize) {
  TSides sides(GetParam());
  // 100 seconds newer with the same size: an update under the default comparison, nothing at all
  // under scSize. size.txt shows that the comparison still finds differences.
  sides.File(S, "newer.txt", "same", KTime + 100);
  sides.File(T, "newer.txt", "abcd");
  sides.File(S, "size.txt", "longer");
  sides.File(T, "size.txt", "short");
  TIdSyncOptions options;
  options.Compare = TIdSyncCompare::scSize;
  EXPECT_EQ(PlanLines(sides.Plan(options)), std::vector<std::string>{"update size.txt"});
}

TEST_P(SyncPlanner, AMissingTargetFolderMakesEverythingACopy) {
  TSides sides(GetParam());
  sides.File(S, "a.txt", "a");
  sides.File(S, "sub/b.txt", "b");
  TIdSyncOptions options;
  // The planner is called directly here because TSides::Plan uses the existing roots, so the
  // direction is not filled in automatically.
  options.Direction = GetParam();
  TIdSyncPlan plan;
  if (sides.Download()) {
    // Neither "new" nor "target" exists, so the parent of the target root is missing as well. The
    // plan has to report this through NewTargetRoot instead of failing.
    plan = TIdSyncPlanner(options).Plan(sides.Remote, sides.RemoteRoot, sides.Local.Path + "/new/target");
  } else {
    plan = TIdSyncPlanner(options).Plan(sides.Remote, "/new/target", sides.Local.Path);
  }
  EXPECT_TRUE(plan.NewTargetRoot);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"copy a.txt", "copy sub/b.txt", "folder sub"}));
}

TEST_P(SyncPlanner, NamesThatCannotBeLocalNamesAreRemarks) {
  TSides sides(GetParam());
  // One bad name on each side. The one on the target has no partner on the source, so with Delete
  // on it would be a delete if it were treated like an ordinary file; it must be a remark as well.
  sides.File(S, "bad\x01name", "control");
  sides.File(T, "bad\x02name", "control");
  sides.File(S, "fine", "fine");
  TIdSyncOptions options;
  options.Delete = true;
  EXPECT_EQ(PlanLines(sides.Plan(options)),
            (std::vector<std::string>{"copy fine", "remark bad\x01name", "remark bad\x02name"}));
}

TEST(SyncPlannerRemote, AFolderThatCannotBeListedIsARemarkAndNothingBelowItChanges) {
  // The refused folder is the source in a download and the target in an upload. Taking a failed
  // listing for an empty folder would delete locked/b.txt in the first case and copy locked/a.txt
  // in the second, so both must end in the same single remark.
  for (const TIdSyncDirection direction : {TIdSyncDirection::sdDownload, TIdSyncDirection::sdUpload}) {
    TSides sides(direction);
    sides.File(S, "locked/a.txt", "a");
    sides.File(T, "locked/a.txt", "longer");
    sides.File(T, "locked/b.txt", "b");
    sides.File(S, "open.txt", "open");
    sides.Remote.Refuse("/site/locked");
    TIdSyncOptions options;
    options.Delete = true;
    EXPECT_EQ(PlanLines(sides.Plan(options)), (std::vector<std::string>{"copy open.txt", "remark locked"}));
  }
}

TEST(SyncPlannerRemote, ARemoteRootThatIsALinkIsRefused) {
  TSides sides(TIdSyncDirection::sdDownload);
  sides.Remote.AddFolder("/real");
  sides.Remote.AddLink("/alias", "/real");
  TIdSyncOptions options;
  EXPECT_THROW(TIdSyncPlanner(options).Plan(sides.Remote, "/alias", sides.Local.Path), EIdException);
  // A missing source root is an error, unlike a missing target root. Read as an empty source, it
  // would turn a sync with deletes into the removal of the whole target.
  EXPECT_THROW(TIdSyncPlanner(options).Plan(sides.Remote, "/missing", sides.Local.Path), EIdException);
}

TEST(SyncPlannerRemote, ALocalRootThatIsALinkIsRefused) {
  TSides sides(TIdSyncDirection::sdUpload);
  TSyncLocalFolder other;
  const std::string alias = sides.Local.Path + "/alias";
  // The link leads to a real, existing folder, so the refusal can only come from the root being a
  // link.
  std::filesystem::create_symlink(other.Path, alias);
  TIdSyncOptions options;
  options.Direction = TIdSyncDirection::sdUpload;
  EXPECT_THROW(TIdSyncPlanner(options).Plan(sides.Remote, "/site", alias), EIdException);
}

// A server that keeps no times: its listings give none.
class TTimelessRemote : public TMemoryRemote {
public:
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override {
    std::vector<TIdFTPListItem> items = TMemoryRemote::ListEntries(ADir);
    // Clears the times after the base class has filled them in, so the tests can still give the
    // files times that the planner must not get to see.
    for (TIdFTPListItem& item : items) item.Modified.reset();
    return items;
  }
  TIdRemoteOffers Offers() override { return {true, false, false}; }
};

TEST(SyncPlannerFallback, AServerWithoutTimesIsComparedBySizeAndSaysSoOnce) {
  TTimelessRemote remote;
  TSyncLocalFolder local;
  // a.txt and b.txt would both be updates if their times were known, as the server's copies are
  // 100 seconds newer. Two such files also show that the fallback is one text for the plan, not
  // one for each file. Only c.txt differs in size.
  remote.AddFile("/site/a.txt", "aaaa", KTime + 100);
  remote.AddFile("/site/b.txt", "bbbb", KTime + 100);
  remote.AddFile("/site/c.txt", "longer", KTime);
  PutLocalFile(local.Path + "/a.txt", "AAAA", KTime);
  PutLocalFile(local.Path + "/b.txt", "BBBB", KTime);
  PutLocalFile(local.Path + "/c.txt", "short", KTime);
  const TIdSyncPlan plan = TIdSyncPlanner({}).Plan(remote, "/site", local.Path);
  EXPECT_EQ(PlanLines(plan), std::vector<std::string>{"update c.txt"});
  EXPECT_EQ(plan.Fallback, "The server keeps no modification times: files of the same size count as the same.");
}

// A server whose listing gives times to the minute (a LIST line without seconds).
class TMinuteRemote : public TMemoryRemote {
public:
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override {
    std::vector<TIdFTPListItem> items = TMemoryRemote::ListEntries(ADir);
    for (TIdFTPListItem& item : items) {
      // Rounds down to the full minute, so a file set to 50 seconds past is listed as the minute
      // itself. Entries without a time are left without one.
      if (item.Modified) *item.Modified -= *item.Modified % 60;
      item.ModifiedIsUtc = false;
      item.ModifiedPrecision = 60;
    }
    return items;
  }
};

TEST(SyncPlannerFallback, AListingsOwnPrecisionDecidesWhatIsNewer) {
  TMinuteRemote remote;
  TSyncLocalFolder local;
  // KTime is 20 seconds past a minute; starting from the full minute makes the offsets below mean
  // seconds within the listed minute.
  const int64_t minute = KTime - KTime % 60;
  // Within the minute the listing shows: the same; a minute or more apart: newer.
  remote.AddFile("/site/same.txt", "aaaa", minute + 50);
  remote.AddFile("/site/newer.txt", "aaaa", minute + 120);
  remote.AddFile("/site/older.txt", "aaaa", minute);
  PutLocalFile(local.Path + "/same.txt", "AAAA", minute + 10);
  PutLocalFile(local.Path + "/newer.txt", "AAAA", minute + 10);
  PutLocalFile(local.Path + "/older.txt", "AAAA", minute + 70);
  const TIdSyncPlan plan = TIdSyncPlanner({}).Plan(remote, "/site", local.Path);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"update newer.txt", "remark older.txt"}));
  EXPECT_EQ(plan.Steps[0].Source->Precision, 60);
}

TEST(SyncPlannerFallback, UploadsToAServerThatCannotSetTimesCompareByTheUploadRule) {
  TSyncLocalFolder local;
  // Times listed, none set: what we uploaded is newer than its source.
  class TNoSetTimes : public TMemoryRemote {
  public:
    TIdRemoteOffers Offers() override { return {true, true, false}; }
  } server;
  // Same size, with the server's copy 100 seconds newer, as every upload would look here. The
  // usual rule would remark on a newer target; under the upload rule the file counts as unchanged
  // and nothing is said. changed.txt is newer locally and is still updated.
  server.AddFile("/site/uploaded.txt", "aaaa", KTime + 100);
  server.AddFile("/site/changed.txt", "aaaa", KTime);
  PutLocalFile(local.Path + "/uploaded.txt", "aaaa", KTime);
  PutLocalFile(local.Path + "/changed.txt", "bbbb", KTime + 100);
  TIdSyncOptions options;
  options.Direction = TIdSyncDirection::sdUpload;
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(server, "/site", local.Path);
  EXPECT_EQ(PlanLines(plan), std::vector<std::string>{"update changed.txt"});
  EXPECT_EQ(plan.Fallback,
            "The server cannot set modification times: a file counts as changed when its size differs or it is "
            "newer than the server's copy.");
}

// A server that computes SHA-256 checksums of its files (as a test string).
class TChecksumRemote : public TMemoryRemote {
public:
  std::string ChecksumAlgorithm() override { return "SHA-256"; }
  // The sum is the content behind a fixed prefix, so two sums are equal exactly when the contents
  // are. Each path is recorded, which lets a test see which files were asked for.
  std::string Checksum(const std::string& APath) override {
    Asked.push_back(APath);
    return "sum of " + File(APath);
  }
  std::vector<std::string> Asked;
};

TEST(SyncPlannerChecksum, ComparesChecksumsOfFilesOfTheSameSize) {
  TChecksumRemote remote;
  TSyncLocalFolder local;
  // Times and contents disagree on purpose. same.txt is 100 seconds newer on the source but has
  // equal content, so no update; changed.txt is newer on the target but differs, so it is updated
  // where a comparison by time would only remark.
  remote.AddFile("/site/same.txt", "aaaa", KTime + 100);
  remote.AddFile("/site/changed.txt", "aaaa", KTime);
  remote.AddFile("/site/size.txt", "longer", KTime);
  PutLocalFile(local.Path + "/same.txt", "aaaa", KTime);
  PutLocalFile(local.Path + "/changed.txt", "bbbb", KTime + 100);
  PutLocalFile(local.Path + "/size.txt", "short", KTime);
  TIdSyncOptions options;
  options.Compare = TIdSyncCompare::scChecksum;
  TIdSyncPlanner planner(options);
  std::vector<std::string> algorithms;
  // Stands in for the local computation and must build its result in the same form as
  // TChecksumRemote::Checksum, or every file would count as changed. It also records the algorithm
  // it is given, which has to be the one the server named.
  planner.LocalChecksum = [&](const std::string& AAlgorithm, const std::string& APath) {
    algorithms.push_back(AAlgorithm);
    std::ifstream in(APath, std::ios::binary);
    return "sum of " + std::string(std::istreambuf_iterator<char>(in), {});
  };
  const TIdSyncPlan plan = planner.Plan(remote, "/site", local.Path);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"update changed.txt", "update size.txt"}));
  EXPECT_EQ(plan.Fallback, "");
  // Files of another size need no checksum.
  EXPECT_EQ(remote.Asked, (std::vector<std::string>{"/site/changed.txt", "/site/same.txt"}));
  EXPECT_EQ(algorithms, (std::vector<std::string>{"SHA-256", "SHA-256"}));
}

TEST(SyncPlannerChecksum, AServerWithoutChecksumsIsComparedByTimeAndSaysSo) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  remote.AddFile("/site/newer.txt", "aaaa", KTime + 100);
  PutLocalFile(local.Path + "/newer.txt", "bbbb", KTime);
  TIdSyncOptions options;
  options.Compare = TIdSyncCompare::scChecksum;
  const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(remote, "/site", local.Path);
  // The contents differ too, but without checksums it is the 100 seconds that decide.
  EXPECT_EQ(PlanLines(plan), std::vector<std::string>{"update newer.txt"});
  EXPECT_EQ(plan.Fallback, "The server computes no checksums: files are compared by size and time.");
}

// A session of one memory server shared by several threads: the server's
// state is guarded, as a real server guards its own.
class TSessionOf : public TMemoryRemote {
public:
  TSessionOf(TMemoryRemote& AServer, std::mutex& ALock, std::atomic<int>& AListings)
      : FServer(AServer), FLock(ALock), FListings(AListings) {}
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override {
    // Counted before the lock is taken, which works because the counter is atomic and may be
    // shared by several sessions.
    ++FListings;
    std::lock_guard lock(FLock);
    return FServer.ListEntries(ADir);
  }
  int64_t ListedBytes() const override {
    // The count is the shared server's total over all sessions, and another thread may be adding
    // to it, so reading it needs the lock as well.
    std::lock_guard lock(FLock);
    return FServer.ListedBytes();
  }

private:
  TMemoryRemote& FServer;
  std::mutex& FLock;
  std::atomic<int>& FListings;
};

TEST(SyncPlannerParallel, FoldersListedOnSeveralSessionsPlanAsOneSessionDoes) {
  TMemoryRemote server;
  TSyncLocalFolder local;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 3; ++j)
      server.AddFile("/site/d" + std::to_string(i) + "/e" + std::to_string(j) + "/f.txt", "f" + std::to_string(i));
  // The one file that is already in place: 12 times 3 gives 36 files on the server, so 35 steps
  // remain. Folders to create are not counted among the steps.
  PutLocalFile(local.Path + "/d3/e1/f.txt", "f3", 1623752430);
  const TIdSyncPlan serial = TIdSyncPlanner({}).Plan(server, "/site", local.Path);
  ASSERT_EQ(serial.Steps.size(), 35U);

  std::mutex lock;
  std::atomic<int> given{0};
  // Kept apart from the given session's counter, but only the sum is checked, since which session
  // lists which folder depends on timing.
  std::atomic<int> others{0};
  std::atomic<int> opened{0};
  TSessionOf session(server, lock, given);
  TIdSyncPlanner planner({});
  planner.Connections = 4;
  // May be called away from the test's own thread, hence the atomic counters. Four connections
  // include the session passed to Plan, so exactly three are opened here.
  planner.OpenConnection = [&](const auto&) -> std::unique_ptr<TIdRemoteFileSystem> {
    ++opened;
    return std::make_unique<TSessionOf>(server, lock, others);
  };
  std::vector<std::string> folders;
  // The vector has no lock, so this relies on the planner not calling OnFolder from two threads at
  // once.
  planner.OnFolder = [&](const std::string& AFolder) { folders.push_back(AFolder); };
  const TIdSyncPlan parallel = planner.Plan(session, "/site", local.Path);
  EXPECT_EQ(PlanLines(parallel), PlanLines(serial));
  EXPECT_EQ(opened.load(), 3);
  // The root, 12 folders and 36 subfolders, 49 in all: each folder is listed once, with none
  // skipped or listed twice by two sessions.
  EXPECT_EQ(given.load() + others.load(), 1 + 12 + 36);
  EXPECT_EQ(folders.size(), 49U);
}

TEST(SyncPlannerParallel, ACancelStopsTheWalk) {
  TMemoryRemote server;
  TSyncLocalFolder local;
  for (int i = 0; i < 20; ++i) server.AddFile("/site/d" + std::to_string(i) + "/f.txt", "f");
  std::mutex lock;
  std::atomic<int> listings{0};
  TSessionOf session(server, lock, listings);
  TIdSyncPlanner planner({});
  planner.Connections = 3;
  planner.OpenConnection = [&](const auto&) -> std::unique_ptr<TIdRemoteFileSystem> {
    return std::make_unique<TSessionOf>(server, lock, listings);
  };
  // Cancels from inside the walk at the first folder reported. A full walk would take 21 listings,
  // the root and 20 folders, so fewer than 21 shows that it ended early.
  planner.OnFolder = [&](const std::string&) { planner.Cancel(); };
  EXPECT_THROW(planner.Plan(session, "/site", local.Path), EIdTransferAborted);
  EXPECT_LT(listings.load(), 21);
}

// A session of the walk's own that is still logging in when the given one
// has listed everything (a server that never answers) is stopped, not waited for.
TEST(SyncPlannerParallel, ASessionStillLoggingInIsStoppedWhenTheWalkEnds) {
  TMemoryRemote server;
  TSyncLocalFolder local;
  server.AddFile("/site/d/f.txt", "f");
  TIdSyncPlanner planner({});
  planner.Connections = 2;
  std::atomic<bool> stopped{false};
  planner.OpenConnection =
      [&](const std::shared_ptr<const TIdStopSignal>& AStop) -> std::unique_ptr<TIdRemoteFileSystem> {
    // Sleeps until the stop signal makes its descriptor readable, as a login would that gets no
    // answer. If the planner merely waited for this session, the poll would run out after 30
    // seconds with the signal not raised, and the check of stopped would fail.
    pollfd wait{AStop->Descriptor().Get(), POLLIN, 0};
    ::poll(&wait, 1, 30000);
    stopped = AStop->Raised();
    // The failed login of an extra session must not fail the plan: the given session has listed
    // everything, and Plan returns normally.
    throw EIdTransferAborted(IdText::TransferAborted);
  };
  const TIdSyncPlan plan = planner.Plan(server, "/site", local.Path);
  // Read directly after Plan, so the planner has to have finished with the opening call by the
  // time it returns; the callback also uses this local variable by reference.
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"copy d/f.txt", "folder d"}));
}

// A memory server that records the folders it lists.
class TListingRemote : public TMemoryRemote {
public:
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override {
    Listed.push_back(ADir);
    return TMemoryRemote::ListEntries(ADir);
  }
  std::vector<std::string> Listed;
};

// Both sides alike, then local changes in a few folders: planning the
// changed folders alone gives the plan of the whole tree, and lists only
// those folders and the server's folders that are gone locally.
TEST(SyncPlannerChanges, PlanningTheChangedFoldersGivesTheWholeTreesPlan) {
  TListingRemote server;
  TSyncLocalFolder local;
  // Writes the same content and time to both sides, so a file made this way gives no step until
  // one side is changed.
  const auto both = [&](const std::string& APath, const std::string& AContent) {
    server.AddFile("/site/" + APath, AContent, KTime);
    PutLocalFile(local.Path + "/" + APath, AContent, KTime);
  };
  for (const char* path : {"a.txt", "same/s.txt", "same/deep/d.txt", "sub/x.txt", "sub/y.txt", "moved/z.txt"})
    both(path, path);
  server.AddFile("/site/gone/f.txt", "gone", KTime);
  server.AddFile("/site/gone/deeper/g.txt", "gone", KTime);
  PutLocalFile(local.Path + "/a.txt", "a.txt, longer now", KTime + 5);
  PutLocalFile(local.Path + "/new.txt", "new", KTime);
  std::filesystem::remove(local.Path + "/sub/x.txt");
  // Differs in size as well as time, so it is an update by either.
  PutLocalFile(local.Path + "/sub/y.txt", "y.tx!", KTime + 60);
  PutLocalFile(local.Path + "/fresh/inner/f.txt", "fresh", KTime);
  // A folder moved in where the server holds one of its name.
  std::filesystem::remove(local.Path + "/moved/z.txt");
  PutLocalFile(local.Path + "/moved/w.txt", "moved in", KTime);
  // Paths relative to the root, with the empty string for the root itself. "same" is left out
  // because nothing changed there, and gone/deeper is left out although deletes must reach it.
  const std::set<std::string> changed = {"", "sub", "fresh", "fresh/inner", "moved", "gone"};

  // Planning changes neither side, so both rounds run on the same setup.
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "with deletes" : "without deletes");
    TIdSyncOptions options;
    options.Direction = TIdSyncDirection::sdUpload;
    options.Delete = remove;
    const TIdSyncPlan whole = TIdSyncPlanner(options).Plan(server, "/site", local.Path);
    // The whole plan has just listed every folder; only the listings of PlanChanges are to be
    // compared.
    server.Listed.clear();
    const TIdSyncPlan changes = TIdSyncPlanner(options).PlanChanges(server, "/site", local.Path, changed);
    EXPECT_EQ(PlanLines(changes), PlanLines(whole));
    EXPECT_EQ(changes.NewFolders, whole.NewFolders);
    std::vector<std::string> expected = {"/site", "/site/fresh", "/site/fresh/inner", "/site/moved", "/site/sub"};
    // Only deletes need to know what a vanished folder holds. The walk then goes on below it, so
    // gone/deeper is listed without being in the changed set.
    if (remove) expected.insert(expected.end(), {"/site/gone", "/site/gone/deeper"});
    // Sorted on both sides because the order of listing is not part of what is promised, only the
    // set of folders and that none is listed twice.
    std::sort(server.Listed.begin(), server.Listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(server.Listed, expected);
  }
}

// The server's folder went away since: everything is planned again, as a new target.
TEST(SyncPlannerChanges, AServerFolderThatIsGoneIsPlannedWhole) {
  TMemoryRemote server;
  server.AddFolder("/elsewhere");
  TSyncLocalFolder local;
  PutLocalFile(local.Path + "/sub/f.txt", "f", KTime);
  PutLocalFile(local.Path + "/g.txt", "g", KTime);
  TIdSyncOptions options;
  options.Direction = TIdSyncDirection::sdUpload;
  // Only "sub" is given as changed, yet g.txt in the root must be planned too: with the server's
  // folder gone, the unchanged files are missing there as well.
  const TIdSyncPlan plan = TIdSyncPlanner(options).PlanChanges(server, "/site", local.Path, {"sub"});
  EXPECT_TRUE(plan.NewTargetRoot);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"copy g.txt", "copy sub/f.txt", "folder sub"}));
}

TEST(SyncPlannerBounds, AListingPastTheBoundsPlansNothing) {
  TMemoryRemote remote;
  TSyncLocalFolder local;
  for (int i = 0; i < 50; ++i) remote.AddFile("/site/f" + std::to_string(i), "f");
  TIdSyncPlanner bytes({});
  // Passing the limit on bytes or on entries throws for the whole plan instead of returning the
  // part read so far. Each planner lowers one limit only, so each throw is tied to its own bound.
  bytes.Limits.MaxListingBytes = 100;
  EXPECT_THROW(bytes.Plan(remote, "/site", local.Path), EIdException);
  TIdSyncPlanner files({});
  files.Limits.MaxEntries = 10;
  EXPECT_THROW(files.Plan(remote, "/site", local.Path), EIdException);
  std::string deep = "/nested";
  for (int i = 0; i < 5; ++i) deep += "/n";
  remote.AddFile(deep + "/f", "f");
  TIdSyncPlanner depth({});
  // Depth is handled differently from the other bounds: n and n/n are within it and planned as
  // folders, n/n/n becomes a remark, and the file further down does not appear. The rest of the
  // plan stays usable.
  depth.Limits.MaxDepth = 2;
  const TIdSyncPlan plan = depth.Plan(remote, "/nested", local.Path);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"folder n", "folder n/n", "remark n/n/n"}));
}

}  // namespace
