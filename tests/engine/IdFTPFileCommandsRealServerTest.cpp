// File management against a real server (pyftpdlib on a loopback port, which
// speaks FEAT, MLSD, MDTM, MFMT, SITE CHMOD, RNFR/RNTO and RMD): the commands
// of TIdFTP, and the batch's folder deletion, recursive modes and kept times,
// checked on the server's own files.
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "IdFTPRemote.h"
#include "PyFtpdServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2021-06-15 10:20:30 UTC and 2019-02-03 04:05:06 UTC: times no test run makes itself.
constexpr int64_t KOldTime = 1623752430;
// Differs from KOldTime so that tests with two files notice times that were swapped. In MFMT it
// reads 20190203040506.
constexpr int64_t KOlderTime = 1549166706;

// Makes the parent folders as needed and replaces an existing file. The temporary stream is closed
// at the end of the statement, so the bytes are on disk before the caller goes on.
void WriteLocal(const fs::path& APath, const std::string& ABytes) {
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// Sets access and modification time alike, in whole seconds. A failed ASSERT leaves only this
// function; the test itself runs on.
void SetTime(const fs::path& APath, int64_t ATime) {
  const struct timeval times[2] = {{static_cast<time_t>(ATime), 0}, {static_cast<time_t>(ATime), 0}};
  ASSERT_EQ(::utimes(APath.c_str(), times), 0) << APath;
}

// Gives -1 when the path cannot be read. stat follows links, so a link shows its target's time.
int64_t TimeOf(const fs::path& APath) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

uint32_t ModeOf(const fs::path& APath) {
  struct stat info {};
  // 0xFFFF is above the 07777 mask, so a missing file cannot pass for one with a real mode.
  if (::stat(APath.c_str(), &info) != 0) return 0xFFFF;
  return static_cast<uint32_t>(info.st_mode & 07777);
}

// One server process serves the whole suite, while each test has its own session, local folder and
// server folder. Tests prepare and check files directly on the server's disk through Remote(), and
// use Ftp or Batch for the step under test. Sent records the commands, which shows how a result
// was reached and not just that it was.
class FtpFileCommandsRealServer : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = std::make_unique<TPyFtpdServer>(); }
  static void TearDownTestSuite() { Server.reset(); }

  void SetUp() override {
    // An array and not a literal pointer, because mkdtemp writes the final name over the X
    // characters.
    char name[] = "/tmp/vondrel-files-real-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
    // Each test works in a folder of its own on the server.
    Top = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Made on disk before the session opens, since EnterDir below needs the folder to exist.
    fs::create_directories(Remote());
    Ftp.Host = "127.0.0.1";
    Ftp.Port = Server->Port();
    Ftp.Username = Server->User();
    Ftp.Password = Server->Password();
    Ftp.Passive = true;
    Ftp.ReadTimeout = 30000;
    // Set before OpenSession, so the log-in commands are in Sent too. Tests therefore count by
    // verb, compare sizes or clear the list first.
    Ftp.OnLog = [this](TIdComponent*, TIdLogKind AKind, const std::string& ALine) {
      if (AKind == lkCommand) Sent.push_back(ALine);
    };
    Ftp.OpenSession(true, -1);
    // From here on relative names such as "tree" mean entries of the test's own folder.
    Ftp.EnterDir("/" + Top);
  }
  void TearDown() override { fs::remove_all(Local); }

  // The test's folder on the server's disk, or a path below it.
  fs::path Remote(const std::string& APath = "") const {
    // Appending an empty path would leave a trailing slash, hence the separate case.
    return APath.empty() ? fs::path(Server->RootDir()) / Top : fs::path(Server->RootDir()) / Top / APath;
  }
  // How many commands began with AVerb.
  int CountSent(const std::string& AVerb) const {
    // Compares the start of the line only, so "SITE" also counts "SITE CHMOD 755 one.sh".
    return static_cast<int>(std::count_if(Sent.begin(), Sent.end(), [&](const std::string& ALine) {
      return ALine.rfind(AVerb, 0) == 0;
    }));
  }

  static std::unique_ptr<TPyFtpdServer> Server;
  TIdFTP Ftp;
  // Works over Ftp's session, so Ftp must be declared before it.
  TIdFTPBatch Batch{Ftp};
  fs::path Local;
  std::string Top;
  std::vector<std::string> Sent;
};

std::unique_ptr<TPyFtpdServer> FtpFileCommandsRealServer::Server;

TEST_F(FtpFileCommandsRealServer, FeaturesAreAskedOncePerSession) {
  const TIdFTPFeatures& features = Ftp.Features();
  EXPECT_TRUE(features.Answered);
  EXPECT_TRUE(features.Mlst);
  EXPECT_TRUE(features.Mfmt);
  EXPECT_TRUE(features.Mdtm);
  EXPECT_TRUE(features.Size);
  EXPECT_TRUE(features.RestStream);
  EXPECT_TRUE(features.HasFact("modify"));
  Ftp.Features();
  Ftp.ListEntries("");
  // Two calls of Features and one ListEntries share a single FEAT.
  EXPECT_EQ(CountSent("FEAT"), 1);
  // A new session may be another server: asked again.
  Ftp.CloseSession();
  Ftp.OpenSession(true, -1);
  Ftp.Features();
  EXPECT_EQ(CountSent("FEAT"), 2);
}

TEST_F(FtpFileCommandsRealServer, ListEntriesReadsTheMachineListing) {
  WriteLocal(Remote("a file.txt"), "12345");
  SetTime(Remote("a file.txt"), KOldTime);
  fs::create_directories(Remote("sub"));
  std::vector<TIdFTPListItem> items = Ftp.ListEntries("");
  EXPECT_EQ(CountSent("MLSD"), 1);
  EXPECT_EQ(CountSent("LIST"), 0);
  // The order of a listing is the server's affair, so the items are sorted before they are
  // compared by index.
  std::sort(items.begin(), items.end(), [](const auto& A, const auto& B) { return A.Name < B.Name; });
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Name, "a file.txt");
  EXPECT_EQ(items[0].Kind, ikFile);
  EXPECT_EQ(items[0].Size, 5);
  EXPECT_EQ(items[0].Modified, KOldTime);
  EXPECT_TRUE(items[0].ModifiedIsUtc);
  // pyftpdlib's default facts: type, perm, size, modify.
  EXPECT_FALSE(items[0].Permissions.empty());
  EXPECT_EQ(items[1].Name, "sub");
  EXPECT_EQ(items[1].Kind, ikFolder);
  // MDTM reads the same time.
  EXPECT_EQ(Ftp.ModificationTime("a file.txt"), KOldTime);
  // A missing file gives an empty optional, not an error.
  EXPECT_EQ(Ftp.ModificationTime("missing"), std::nullopt);
}

TEST_F(FtpFileCommandsRealServer, SetModificationTimeSendsMfmt) {
  WriteLocal(Remote("f"), "x");
  EXPECT_TRUE(Ftp.SetModificationTime("f", KOlderTime));
  EXPECT_EQ(TimeOf(Remote("f")), KOlderTime);
  // The time goes out in UTC as year, month, day, hour, minute and second without separators.
  EXPECT_EQ(Sent.back(), "MFMT 20190203040506 f");
  // Unlike reading a time, setting one on a missing file raises the server's refusal.
  EXPECT_THROW(Ftp.SetModificationTime("missing", KOlderTime), EIdProtocolReplyError);
}

TEST_F(FtpFileCommandsRealServer, RenamesAFileAndAFolder) {
  WriteLocal(Remote("old.txt"), "content");
  WriteLocal(Remote("old dir/inner.txt"), "inner");
  Ftp.Rename("old.txt", "new.txt");
  Ftp.Rename("old dir", "new dir");
  EXPECT_FALSE(fs::exists(Remote("old.txt")));
  EXPECT_TRUE(fs::exists(Remote("new.txt")));
  EXPECT_TRUE(fs::exists(Remote("new dir/inner.txt")));
  EXPECT_FALSE(fs::exists(Remote("old dir")));
  // A refused RNFR sends no RNTO.
  const size_t before = Sent.size();
  EXPECT_THROW(Ftp.Rename("missing", "other"), EIdProtocolReplyError);
  // Just the RNFR was added.
  EXPECT_EQ(Sent.size(), before + 1);
  // A name with a line break never reaches the server.
  EXPECT_THROW(Ftp.Rename("new.txt", "x\r\nDELE new.txt"), EIdUnsafeCommandLine);
  // A bare LF is refused as well as CR LF.
  EXPECT_THROW(Ftp.RemoveDir("x\nRMD new dir"), EIdUnsafeCommandLine);
  EXPECT_THROW(Ftp.ChangeMode("new.txt\r\nDELE new.txt", 0644), EIdUnsafeCommandLine);
  EXPECT_TRUE(fs::exists(Remote("new.txt")));
  // The refused names left the session in step and usable.
  EXPECT_TRUE(Ftp.KeepAlive());
}

TEST_F(FtpFileCommandsRealServer, DeletesAThreeLevelFolderAfterCountingIt) {
  WriteLocal(Remote("tree/a.txt"), "aaaa");
  WriteLocal(Remote("tree/one/b.txt"), "bb");
  WriteLocal(Remote("tree/one/two/c.txt"), "c");
  WriteLocal(Remote("tree/one/two/d.txt"), "");
  fs::create_directories(Remote("tree/empty"));
  // The top folder is not part of its own count: a, b, c and d are the 4 files, "one", "two" and
  // "empty" the 3 folders, and the bytes are 4 + 2 + 1 + 0 = 7.
  const TIdFolderCount count = Batch.CountFolder("tree");
  EXPECT_EQ(count.Files, 4);
  EXPECT_EQ(count.Folders, 3);
  EXPECT_EQ(count.Bytes, 7);
  EXPECT_TRUE(Batch.Report().Problems.empty());
  const TIdBatchReport report = Batch.DeleteFolder("tree");
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report.Problems.empty()) << report.Problems.front().Reason;
  // 4 files, 3 folders and "tree" itself, which the count above leaves out.
  EXPECT_EQ(report.Completed, 8);
  EXPECT_FALSE(fs::exists(Remote("tree")));
  EXPECT_TRUE(fs::exists(Remote()));
  // The walk has to end in the folder it started from, or later relative names would miss.
  EXPECT_EQ(Ftp.CurrentDir(), "/" + Top);
}

TEST_F(FtpFileCommandsRealServer, AFailedDeletionStopsAndSaysWhatIsLeft) {
  // A folder the server's process may not write stops its deletion (root may write anywhere).
  if (::geteuid() == 0) GTEST_SKIP() << "root may remove entries of any folder";
  WriteLocal(Remote("tree/a.txt"), "a");
  WriteLocal(Remote("tree/locked/b.txt"), "b");
  WriteLocal(Remote("tree/locked/c.txt"), "c");
  // Removing an entry needs write permission on its folder, not on the file, so 0555 on "locked"
  // is enough to make DELE fail while the folder can still be listed.
  fs::permissions(Remote("tree/locked"), fs::perms(0555));
  const TIdBatchReport report = Batch.DeleteFolder("tree");
  // Restored before the first ASSERT, which could leave the test with the folder still locked.
  fs::permissions(Remote("tree/locked"), fs::perms(0755));
  ASSERT_EQ(report.Problems.size(), 2u);
  // The entry that failed is named relative to the deleted folder; the closing problem carries the
  // folder's name as the caller gave it.
  EXPECT_EQ(report.Problems[0].Path, "locked/b.txt");
  EXPECT_EQ(report.Problems[1].Path, "tree");
  // The files are a.txt, b.txt and c.txt, the folders "locked" and "tree".
  EXPECT_EQ(report.Problems[1].Reason, "Deletion stopped; left: 3 files and 2 folders (tree included).");
  // Even a.txt is still there: the walk went into "locked" before it touched the files beside it,
  // and stopped at the first refusal.
  EXPECT_EQ(report.Completed, 0);
  EXPECT_TRUE(fs::exists(Remote("tree/locked/c.txt")));
}

TEST_F(FtpFileCommandsRealServer, ChangesModesOfAFileAndOfATree) {
  WriteLocal(Remote("one.sh"), "#!/bin/sh\n");
  Ftp.ChangeMode("one.sh", 0755);
  EXPECT_EQ(Sent.back(), "SITE CHMOD 755 one.sh");
  EXPECT_EQ(ModeOf(Remote("one.sh")), 0755u);
  // 010000 is one above 07777, the highest mode.
  EXPECT_THROW(Ftp.ChangeMode("one.sh", 010000), EIdException);

  WriteLocal(Remote("tree/a"), "a");
  WriteLocal(Remote("tree/sub/b"), "b");
  WriteLocal(Remote("tree/sub/deeper/c"), "c");
  // The first mode is for files, the second for folders. A folder with 0600 would lack the x bit
  // that is needed to enter it.
  const TIdBatchReport report = Batch.ChangeModeTree("tree", 0600, 0700);
  EXPECT_TRUE(report.Problems.empty());
  // Three files and three folders; here the top folder counts, as its mode changes too.
  EXPECT_EQ(report.Completed, 6);
  for (const char* file : {"tree/a", "tree/sub/b", "tree/sub/deeper/c"}) EXPECT_EQ(ModeOf(Remote(file)), 0600u) << file;
  for (const char* folder : {"tree", "tree/sub", "tree/sub/deeper"}) EXPECT_EQ(ModeOf(Remote(folder)), 0700u) << folder;
}

// pyftpdlib's MLSD gives a link its target's type ("type=dir", "type=file")
// and mode; only its LIST shows the "l". A folder "victim" holds a link to
// the folder "keep" beside it and one to the file "keep.txt".
class FtpLinkWalksRealServer : public FtpFileCommandsRealServer {
protected:
  void SetUp() override {
    // The base must run first: it sets Top, on which Remote() depends, and opens the session.
    FtpFileCommandsRealServer::SetUp();
    for (const char* file : {"keep/k.txt", "keep/inner/i.txt", "keep.txt", "victim/v.txt", "victim/sub/w.txt"}) {
      WriteLocal(Remote(file), file);
      // Set explicitly, so the expected 0644 does not depend on the umask.
      fs::permissions(Remote(file), fs::perms(0644));
    }
    fs::permissions(Remote("keep"), fs::perms(0755));
    // A link's target is resolved from the link's own folder: "../keep" from "victim" is the
    // folder beside it, and the link in "victim/sub" needs one step more.
    fs::create_directory_symlink("../keep", Remote("victim/dlink"));
    fs::create_symlink("../../keep.txt", Remote("victim/sub/flink"));
  }
  // The files outside the folder are all there, with their modes, as are the links.
  void ExpectOutsideUntouched() const {
    for (const char* file : {"keep/k.txt", "keep/inner/i.txt", "keep.txt"}) {
      EXPECT_TRUE(fs::exists(Remote(file))) << file;
      EXPECT_EQ(ModeOf(Remote(file)), 0644u) << file;
    }
    // A mode walk that went through "dlink" would have left 0700 here.
    EXPECT_EQ(ModeOf(Remote("keep")), 0755u);
  }
};

TEST_F(FtpLinkWalksRealServer, MachineListingShowsLinksAsTheirTargets) {
  Ftp.EnterDir("victim");
  const std::vector<TIdFTPListItem> items = Ftp.ListEntries("");
  const auto link = std::find_if(items.begin(), items.end(), [](const auto& AItem) { return AItem.Name == "dlink"; });
  ASSERT_NE(link, items.end());
  // What the walks must not take at its word.
  EXPECT_EQ(link->Kind, ikFolder);
}

// The FTP side of the remote file system tells them: MLSD, then a LIST of
// the same folder, which shows the "l"; the entry alone from its folder's LIST.
TEST_F(FtpLinkWalksRealServer, TheRemoteFileSystemTellsLinksThatTheMachineListingHides) {
  Ftp.EnterDir("victim");
  TIdFTPRemote remote(Ftp);
  // Drops the commands of SetUp and EnterDir, so the counts below belong to the remote file system
  // alone.
  Sent.clear();
  std::vector<TIdFTPListItem> items = remote.ListEntries("");
  std::sort(items.begin(), items.end(), [](const auto& A, const auto& B) { return A.Name < B.Name; });
  std::vector<std::pair<std::string, TIdFTPItemKind>> kinds;
  for (const TIdFTPListItem& item : items) kinds.emplace_back(item.Name, item.Kind);
  EXPECT_EQ(kinds, (std::vector<std::pair<std::string, TIdFTPItemKind>>{
                       {"dlink", ikLink}, {"sub", ikFolder}, {"v.txt", ikFile}}));
  EXPECT_EQ(CountSent("MLSD"), 1);
  EXPECT_EQ(CountSent("LIST"), 1);
  EXPECT_GT(remote.ListedBytes(), 0);
  const std::optional<TIdFTPListItem> link = remote.Stat("dlink");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->Kind, ikLink);
  EXPECT_EQ(remote.Stat("v.txt")->Kind, ikFile);
  EXPECT_FALSE(remote.Stat("gone"));
  // One LIST from ListEntries and one for each of the three Stat calls, the one for the missing
  // name included.
  EXPECT_EQ(CountSent("LIST"), 4);
  EXPECT_EQ(remote.ProtocolName(), "FTP");
}

TEST_F(FtpLinkWalksRealServer, DeleteFolderRemovesLinksNeverTheirTargets) {
  const TIdFolderCount count = Batch.CountFolder("victim");
  // v.txt and sub/w.txt. Links have a count of their own and are not followed, so the files under
  // "keep" do not show up here.
  EXPECT_EQ(count.Files, 2);
  EXPECT_EQ(count.Links, 2);
  EXPECT_EQ(count.Folders, 1);
  // Keeps the counting walk out of the command counts at the end.
  Sent.clear();
  const TIdBatchReport report = Batch.DeleteFolder("victim");
  EXPECT_TRUE(report.Problems.empty()) << report.Problems.front().Path << ": " << report.Problems.front().Reason;
  // Two files, two links, "sub" and "victim" itself.
  EXPECT_EQ(report.Completed, 6);
  // symlink_status looks at the entry itself, where a plain exists would follow a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Remote("victim"))));
  ExpectOutsideUntouched();
  // One walk: a machine listing and a LIST of each folder, and a LIST of the folder's parent.
  EXPECT_EQ(CountSent("MLSD"), 2);
  // "victim", "victim/sub" and the parent, whose listing tells whether "victim" is itself a link.
  EXPECT_EQ(CountSent("LIST"), 3);
}

TEST_F(FtpLinkWalksRealServer, RecursiveModesLeaveLinksAndTheirTargets) {
  const TIdBatchReport report = Batch.ChangeModeTree("victim", 0600, 0700);
  std::vector<std::string> lines;
  for (const TIdBatchProblem& problem : report.Problems) lines.push_back(problem.Path + ": " + problem.Reason);
  // The link in "sub" comes first because the walk finishes a subfolder before the entries beside
  // it. A link is reported as a problem but does not stop the walk.
  EXPECT_EQ(lines, (std::vector<std::string>{"sub/flink: A link; links are not followed.",
                                             "dlink: A link; links are not followed."}));
  // Two files, "sub" and "victim"; the skipped links are not counted.
  EXPECT_EQ(report.Completed, 4);
  EXPECT_EQ(ModeOf(Remote("victim/v.txt")), 0600u);
  EXPECT_EQ(ModeOf(Remote("victim/sub/w.txt")), 0600u);
  EXPECT_EQ(ModeOf(Remote("victim/sub")), 0700u);
  ExpectOutsideUntouched();
}

TEST_F(FtpLinkWalksRealServer, FolderDownloadWithTimesLeavesLinksOut) {
  Batch.KeepTimes = true;
  const TIdBatchReport report = Batch.DownloadFolder("victim", (Local / "copy").string());
  EXPECT_EQ(report.Problems.size(), 2u);
  // Downloads count files only, without the folders made for them.
  EXPECT_EQ(report.Completed, 2);
  EXPECT_TRUE(fs::exists(Local / "copy/v.txt"));
  EXPECT_TRUE(fs::exists(Local / "copy/sub/w.txt"));
  // Would also find a dangling link, which exists on the bare path reports as missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Local / "copy/dlink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Local / "copy/sub/flink")));
}

// The walk's top folder a link itself: its parent's LIST tells, as neither
// MLSD nor PWD does. Each walk refuses it whole, by any spelling of its path.
TEST_F(FtpLinkWalksRealServer, NoWalkStartsAtALink) {
  // Root is the spelling handed to the walk, and Lines are the expected problems as path, colon
  // and reason.
  struct TCase {
    std::string Root;
    std::function<TIdBatchReport(TIdFTPBatch&, const std::string&)> Walk;
    std::vector<std::string> Lines;
  };
  const std::string absolute = "/" + Top + "/victim/dlink";
  const std::string refused = "A link; links are not followed; nothing was done.";
  const auto remove = [](TIdFTPBatch& ABatch, const std::string& ARoot) { return ABatch.DeleteFolder(ARoot); };
  const auto modes = [](TIdFTPBatch& ABatch, const std::string& ARoot) {
    return ABatch.ChangeModeTree(ARoot, 0600, 0700);
  };
  const auto download = [this](TIdFTPBatch& ABatch, const std::string& ARoot) {
    ABatch.KeepTimes = true;
    return ABatch.DownloadFolder(ARoot, (Local / "copy").string());
  };
  // A problem repeats the root just as it was spelled, with its trailing slash or "/.". Only the
  // deletion adds a second line, to say that nothing was deleted.
  const std::vector<TCase> cases{
      {absolute, remove, {absolute + ": " + refused, absolute + ": Nothing was deleted."}},
      {"victim/dlink/", remove, {"victim/dlink/: " + refused, "victim/dlink/: Nothing was deleted."}},
      {absolute, modes, {absolute + ": " + refused}},
      {"victim/dlink/.", modes, {"victim/dlink/.: " + refused}},
      {absolute, download, {absolute + ": A link; links are not followed; nothing was downloaded."}},
  };
  for (const TCase& test : cases) {
    // A new batch for each case, so KeepTimes, which the download case switches on, does not carry
    // over to another.
    TIdFTPBatch batch{Ftp};
    const TIdBatchReport report = test.Walk(batch, test.Root);
    std::vector<std::string> lines;
    for (const TIdBatchProblem& problem : report.Problems) lines.push_back(problem.Path + ": " + problem.Reason);
    EXPECT_EQ(lines, test.Lines) << test.Root;
    EXPECT_EQ(report.Completed, 0) << test.Root;
    EXPECT_EQ(Ftp.CurrentDir(), "/" + Top) << test.Root;
  }
  ExpectOutsideUntouched();
  EXPECT_TRUE(fs::exists(Remote("keep/k.txt")));
  EXPECT_TRUE(fs::is_symlink(Remote("victim/dlink")));
  // The refusal comes before the local folder is made.
  EXPECT_FALSE(fs::exists(Local / "copy"));
  // Planning takes the same refusal: the plan stays empty instead of listing the contents of
  // "keep".
  const TIdFTPBatch::TFolderPlan plan = Batch.PlanFolder("victim/dlink");
  EXPECT_EQ(plan.Count.Files, 0);
  EXPECT_EQ(plan.Count.Folders, 0);
  // Folders that are no links are walked as before.
  EXPECT_EQ(Batch.CountFolder("/" + Top + "/keep").Files, 2);
  EXPECT_EQ(Batch.CountFolder("keep/").Files, 2);
}

TEST_F(FtpFileCommandsRealServer, FolderDownloadKeepsTimes) {
  WriteLocal(Remote("tree/a.txt"), "alpha");
  WriteLocal(Remote("tree/sub/b.txt"), "beta");
  SetTime(Remote("tree/a.txt"), KOldTime);
  SetTime(Remote("tree/sub/b.txt"), KOlderTime);
  Batch.KeepTimes = true;
  const TIdBatchReport report = Batch.DownloadFolder("tree", (Local / "tree").string());
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_EQ(report.Completed, 2);
  // A second of tolerance. A copy left with its download time would be years off.
  EXPECT_NEAR(TimeOf(Local / "tree/a.txt"), KOldTime, 1);
  EXPECT_NEAR(TimeOf(Local / "tree/sub/b.txt"), KOlderTime, 1);
  // The machine listing gave the times: no MDTM.
  EXPECT_EQ(CountSent("MLSD"), 2);
  EXPECT_EQ(CountSent("MDTM"), 0);
}

TEST_F(FtpFileCommandsRealServer, FolderUploadKeepsTimes) {
  WriteLocal(Local / "up/a.txt", "alpha");
  WriteLocal(Local / "up/sub/b.txt", "beta");
  SetTime(Local / "up/a.txt", KOldTime);
  SetTime(Local / "up/sub/b.txt", KOlderTime);
  Batch.KeepTimes = true;
  // The second argument is the parent: the files arrive under "up" there. DownloadFolder differs,
  // as its local path is the copy itself.
  const TIdBatchReport report = Batch.UploadFolder((Local / "up").string(), "/" + Top);
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_EQ(report.Completed, 2);
  EXPECT_NEAR(TimeOf(Remote("up/a.txt")), KOldTime, 1);
  EXPECT_NEAR(TimeOf(Remote("up/sub/b.txt")), KOlderTime, 1);
  // One for each file and none for the folder "sub", whose time is not kept.
  EXPECT_EQ(CountSent("MFMT"), 2);
}

// KeepTimes is left at its default here. Both directions must then do without the extended
// commands, down to the FEAT that would ask for them.
TEST_F(FtpFileCommandsRealServer, WithoutKeepTimesNoCommandOfItsOwnIsSent) {
  WriteLocal(Remote("tree/a.txt"), "alpha");
  WriteLocal(Local / "up/b.txt", "beta");
  Batch.DownloadFolder("tree", (Local / "tree").string());
  Batch.UploadFolder((Local / "up").string(), "/" + Top);
  for (const char* verb : {"FEAT", "MLSD", "MDTM", "MFMT", "SITE"}) EXPECT_EQ(CountSent(verb), 0) << verb;
}

}  // namespace
