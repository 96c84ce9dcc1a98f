// The commands beyond RFC 959 and the batch's remote-folder work against the
// scripted tree server, a LIST-only server without FEAT, MLSD and MFMT: the
// listing falls back to LIST, times come from MDTM, nothing is sent that
// the server does not offer, and a folder deletion stops at its first
// failure and says what is left.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "TreeFtpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2021-06-15 10:20:30 UTC.
constexpr int64_t KOldTime = 1623752430;

// Joins path and reason into one line, so that a test can compare a whole report, its order
// included, with a single EXPECT_EQ.
std::vector<std::string> Lines(const TIdBatchReport& AReport) {
  std::vector<std::string> lines;
  for (const TIdBatchProblem& problem : AReport.Problems) lines.push_back(problem.Path + ": " + problem.Reason);
  return lines;
}

// SetUp makes only the local folder. A test that uses the fixture's own engine calls Connect()
// itself, after arranging what Server holds at log-in; the table tests build a server, engine and
// batch for each row instead, so that no row sees the commands or files of another.
class FtpBatchRemote : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vondrel-batch-remote-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
  }
  void TearDown() override { fs::remove_all(Local); }

  void Connect() { ConnectTo(Ftp, Server, {.Passive = true}); }
  // The commands sent after the log-in (USER, PASS, TYPE, SYST).
  std::vector<std::string> SessionCommands() const {
    // The copy gives both iterators the same vector, and the minimum keeps the start inside it
    // when fewer than four commands were sent.
    const std::vector<std::string> all = Server.Commands();
    return std::vector<std::string>(all.begin() + std::min<size_t>(4, all.size()), all.end());
  }
  // Counts by the beginning of the line, so the argument may be a bare verb such as "DELE" or a
  // verb with the start of its argument, such as "CWD victim". A longer argument that begins the
  // same way counts too.
  int CountSent(const std::string& AVerb) const {
    const std::vector<std::string> all = Server.Commands();
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const std::string& ALine) { return ALine.rfind(AVerb, 0) == 0; }));
  }

  TTreeFtpServer Server;
  TIdFTP Ftp;
  TIdFTPBatch Batch{Ftp};
  fs::path Local;
};

TEST_F(FtpBatchRemote, ListEntriesFallsBackToList) {
  Server.AddFile("/big.iso", "x");
  // 5368709120 does not fit in 32 bits (the unsigned limit is 4294967295), so a size cut short
  // anywhere on the way shows up in items[2].
  Server.AddListingLine("/", "-rw-r--r-- 1 u g 5368709120 Mar  3  2024 huge.bin");
  Server.AddFolder("/sub");
  Connect();
  std::vector<TIdFTPListItem> items = Ftp.ListEntries("");
  // FEAT goes out before the first listing. As the server does not answer it with features, LIST
  // follows at once, without a trial MLSD.
  EXPECT_EQ(SessionCommands(), (std::vector<std::string>{"FEAT", "PASV", "LIST"}));
  EXPECT_FALSE(Ftp.Features().Answered);
  ASSERT_EQ(items.size(), 3u);
  // The folder leads the list although it was added last; the two files follow.
  EXPECT_EQ(items[0].Name, "sub");
  EXPECT_EQ(items[0].Kind, ikFolder);
  EXPECT_EQ(items[1].Name, "big.iso");
  EXPECT_EQ(items[2].Size, 5368709120);
  // The line has a date with a year and no time, so it reads as midnight: 1709424000 is 2024-03-03
  // 00:00:00. A LIST line names no time zone, hence the false flag below.
  EXPECT_EQ(items[2].Modified, 1709424000);
  EXPECT_FALSE(items[2].ModifiedIsUtc);
}

TEST_F(FtpBatchRemote, NoMfmtWithoutTheFeature) {
  Server.AddFile("/a", "a");
  Connect();
  // The refusal costs only the FEAT seen in the command list below; no MFMT is tried. The two MDTM
  // commands come from the two ModificationTime calls, the first before the server has a time for
  // the file, the second after. FEAT is not repeated, so its outcome is remembered.
  EXPECT_FALSE(Ftp.SetModificationTime("a", KOldTime));
  EXPECT_EQ(Ftp.ModificationTime("a"), std::nullopt);
  Server.SetTime("/a", "20210615102030");
  EXPECT_EQ(Ftp.ModificationTime("a"), KOldTime);
  EXPECT_EQ(SessionCommands(), (std::vector<std::string>{"FEAT", "MDTM a", "MDTM a"}));
}

TEST_F(FtpBatchRemote, DeletesAFolderBottomUp) {
  Server.AddFile("/top/a", "a");
  Server.AddFile("/top/one/b", "bb");
  Server.AddFile("/top/one/two/c", "ccc");
  Server.AddFolder("/top/empty");
  Connect();
  // The count leaves out the top folder itself: the folders are one, one/two and empty, and the
  // bytes are 1 + 2 + 3 = 6. The deletion does count the top, so Completed is 3 files + 3 folders
  // + 1 = 7.
  const TIdFolderCount count = Batch.CountFolder("top");
  EXPECT_EQ(count.Files, 3);
  EXPECT_EQ(count.Folders, 3);
  EXPECT_EQ(count.Bytes, 6);
  const TIdBatchReport report = Batch.DeleteFolder("top");
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  EXPECT_EQ(report.Completed, 7);
  EXPECT_FALSE(Server.HasFolder("/top"));
  EXPECT_TRUE(Server.HasFolder("/"));
  // Files before their folder, the deepest folder first, the top by the caller's name.
  std::vector<std::string> removals;
  for (const std::string& command : Server.Commands())
    if (command.rfind("DELE", 0) == 0 || command.rfind("RMD", 0) == 0) removals.push_back(command);
  // Within a folder the subfolders go before its own files: "one" and "empty" are gone before
  // "DELE a". RMD needs an empty folder, so each one comes after everything it held. The bare
  // names show that the batch changes into the folder first.
  EXPECT_EQ(removals, (std::vector<std::string>{"DELE c", "RMD two", "DELE b", "RMD one", "RMD empty", "DELE a",
                                                "RMD top"}));
}

TEST_F(FtpBatchRemote, AFailedDeletionStopsAndSaysWhatIsLeft) {
  Server.AddFile("/top/a", "a");
  Server.AddFile("/top/sub/b", "b");
  Server.AddFile("/top/sub/c", "c");
  Server.RefuseRemoval("/top/sub/c");
  Connect();
  const TIdBatchReport report = Batch.DeleteFolder("top");
  // The subfolder is worked on first: b goes, c is refused. What is left is c and a, and the
  // folders sub and top, hence 2 and 2. In the first line "sub/c" is the report's path and the
  // rest is the server's reply text.
  EXPECT_EQ(Lines(report), (std::vector<std::string>{
                               "sub/c: c: Cannot delete.",
                               "top: Deletion stopped; left: 2 files and 2 folders (top included).",
                           }));
  EXPECT_EQ(report.Completed, 1);
  EXPECT_EQ(Server.File("/top/sub/b"), "(none)");
  EXPECT_EQ(Server.File("/top/a"), "a");
  // Nothing after the failure but the way back.
  EXPECT_EQ(Server.Commands().back(), "CWD /");
  EXPECT_EQ(CountSent("RMD"), 0);
}

TEST_F(FtpBatchRemote, NothingIsDeletedWhenTheWalkCannotTakeEverything) {
  struct TCase {
    std::string What;
    // Changes either the server's listing or a limit of the batch, so both are passed and a row
    // uses the one it needs.
    std::function<void(TTreeFtpServer&, TIdFTPBatch&)> Arrange;
    std::string Problem;
  };
  // The tree below holds the folders sub and sub/deeper. With MaxFolders 1 the second folder is
  // one too many; with MaxDepth 1 sub may still be entered, but sub/deeper may not.
  const std::vector<TCase> cases = {
      {"a name that is not plain",
       [](TTreeFtpServer& AServer, TIdFTPBatch&) {
         AServer.AddListingLine("/top", "-rw-r--r-- 1 u g 1 Jan  1 12:00 bad\x01name");
       },
       "bad\x01name: Not a plain file name; skipped."},
      {"too many folders", [](TTreeFtpServer&, TIdFTPBatch& ABatch) { ABatch.MaxFolders = 1; },
       "top: The folder holds more than 1 folders; nothing was done."},
      {"too deep", [](TTreeFtpServer&, TIdFTPBatch& ABatch) { ABatch.MaxDepth = 1; },
       "sub/deeper: Nested deeper than 1 folders; skipped."},
      {"an entry of unknown kind",
       [](TTreeFtpServer& AServer, TIdFTPBatch&) { AServer.AddListingLine("/top", "oddname"); },
       "oddname: Of unknown kind (no listing shows it as a file, folder or link); skipped."},
  };
  for (const TCase& c : cases) {
    TTreeFtpServer server;
    server.AddFile("/top/a", "a");
    server.AddFile("/top/sub/deeper/b", "b");
    TIdFTP ftp;
    TIdFTPBatch batch(ftp);
    c.Arrange(server, batch);
    ConnectTo(ftp, server, {.Passive = true});
    const TIdBatchReport report = batch.DeleteFolder("top");
    ASSERT_FALSE(report.Problems.empty()) << c.What;
    // Only the first and last lines are fixed: the cause comes first and the verdict last, so a
    // row may have further lines between them.
    EXPECT_EQ(Lines(report).front(), c.Problem) << c.What;
    EXPECT_EQ(Lines(report).back(), "top: Nothing was deleted.") << c.What;
    EXPECT_EQ(report.Completed, 0) << c.What;
    for (const std::string& command : server.Commands()) {
      EXPECT_NE(command.rfind("DELE", 0), 0u) << c.What;
      EXPECT_NE(command.rfind("RMD", 0), 0u) << c.What;
    }
    EXPECT_EQ(server.File("/top/a"), "a") << c.What;
  }
}

// What was counted for the question is what goes: entries that came after
// the walk stay, and the folder that holds them stops the deletion.
TEST_F(FtpBatchRemote, DeletesExactlyWhatWasPlanned) {
  Server.AddFile("/top/a", "a");
  Server.AddFile("/top/sub/b", "b");
  Connect();
  // The plan is taken before the two late files are added, so it knows a, sub and sub/b only.
  const TIdFTPBatch::TFolderPlan plan = Batch.PlanFolder("top");
  EXPECT_TRUE(plan.Problems.empty());
  EXPECT_EQ(plan.Count.Files, 2);
  EXPECT_EQ(plan.Count.Folders, 1);
  Server.AddFile("/top/sub/late", "late");
  Server.AddFile("/top/new", "new");
  const size_t listings = static_cast<size_t>(CountSent("LIST"));
  const TIdBatchReport report = Batch.DeletePlanned(plan);
  // The same number of LIST commands before and after shows that DeletePlanned works from the plan
  // and does not look at the folders again.
  EXPECT_EQ(static_cast<size_t>(CountSent("LIST")), listings);
  ASSERT_EQ(report.Problems.size(), 2u);
  EXPECT_EQ(report.Problems[0].Path, "sub");
  // Only sub/b was deleted. The late file keeps sub from being removed, and the deletion stops
  // there with a, sub and top still to do: 1 file and 2 folders. The file "new" is not counted, as
  // the plan does not hold it.
  EXPECT_EQ(report.Problems[1].Reason, "Deletion stopped; left: 1 files and 2 folders (top included).");
  EXPECT_EQ(report.Completed, 1);
  EXPECT_EQ(Server.File("/top/sub/late"), "late");
  EXPECT_EQ(Server.File("/top/new"), "new");
  EXPECT_EQ(Server.File("/top/sub/b"), "(none)");
  // A plan whose walk met what it cannot take deletes nothing.
  Server.AddListingLine("/top", "oddname");
  const TIdFTPBatch::TFolderPlan refused = Batch.PlanFolder("top");
  EXPECT_EQ(refused.Problems.size(), 1u);
  const TIdBatchReport nothing = Batch.DeletePlanned(refused);
  EXPECT_EQ(Lines(nothing).back(), "top: Nothing was deleted.");
  EXPECT_EQ(Server.File("/top/new"), "new");
}

// Recursive modes leave out an entry of unknown kind (it may be a link) and say so.
TEST_F(FtpBatchRemote, RecursiveModesSkipEntriesOfUnknownKind) {
  Server.AddFile("/top/a", "a");
  Server.AddListingLine("/top", "oddname");
  Server.Reply("SITE", "200 SITE CHMOD command successful.");
  Connect();
  // The first mode is for files, as the command "SITE CHMOD 600 a" below shows, and the second for
  // folders. Completed is 2 because the top folder is changed along with its one file.
  const TIdBatchReport report = Batch.ChangeModeTree("top", 0600, 0700);
  EXPECT_EQ(Lines(report),
            (std::vector<std::string>{"oddname: Of unknown kind (no listing shows it as a file, folder or link); skipped."}));
  EXPECT_EQ(report.Completed, 2);
  EXPECT_EQ(CountSent("SITE CHMOD 600 a"), 1);
  EXPECT_EQ(CountSent("SITE CHMOD 600 oddname"), 0);
}

TEST_F(FtpBatchRemote, TheServersRootIsNeverDeleted) {
  // A file in the root gives the deletion something to remove, so the missing DELE means a refusal
  // and not an empty folder.
  Server.AddFile("/a", "a");
  Connect();
  const TIdBatchReport report = Batch.DeleteFolder("/");
  EXPECT_EQ(Lines(report), (std::vector<std::string>{"/: This is the server's root folder; nothing was done.",
                                                     "/: Nothing was deleted."}));
  EXPECT_EQ(CountSent("DELE"), 0);
}

// A server that follows a link at CWD and names the target at PWD (as
// vsftpd does): a walk that starts at a link is refused after its parent's
// LIST, before anything below it is entered.
TEST_F(FtpBatchRemote, NoWalkStartsAtALink) {
  Server.AddFile("/keep/k", "k");
  Server.AddLink("/victim/dlink", "/keep");
  Server.Reply("SITE", "200 SITE CHMOD command successful.");
  Connect();
  // The three reports share this beginning and differ in their last word: "done." for deletion and
  // modes, "downloaded." for the download.
  const std::string refused = "victim/dlink: A link; links are not followed; nothing was ";
  EXPECT_EQ(Lines(Batch.DeleteFolder("victim/dlink")),
            (std::vector<std::string>{refused + "done.", "victim/dlink: Nothing was deleted."}));
  EXPECT_EQ(Lines(Batch.ChangeModeTree("victim/dlink", 0600, 0700)), std::vector<std::string>{refused + "done."});
  EXPECT_EQ(Lines(Batch.DownloadFolder("victim/dlink", (Local / "copy").string())),
            std::vector<std::string>{refused + "downloaded."});
  EXPECT_EQ(Server.File("/keep/k"), "k");
  EXPECT_FALSE(fs::exists(Local / "copy"));
  // Counts cannot be negative, so a sum of 0 means that none of the four was sent. The link is
  // recognised from the listing of victim, which is entered once for each of the three calls, as
  // the next line checks.
  EXPECT_EQ(CountSent("CWD dlink") + CountSent("SITE") + CountSent("RETR") + CountSent("DELE"), 0);
  EXPECT_EQ(CountSent("CWD victim"), 3);
  EXPECT_EQ(Ftp.CurrentDir(), "/");
}

TEST_F(FtpBatchRemote, FolderDownloadKeepsTimesFromMdtm) {
  Server.AddFile("/pub/a.txt", "alpha");
  Server.AddFile("/pub/b.txt", "beta");
  Server.SetTime("/pub/a.txt", "20210615102030");
  Connect();
  Batch.KeepTimes = true;
  const TIdBatchReport report = Batch.DownloadFolder("pub", (Local / "pub").string());
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  struct stat a {}, b {};
  ASSERT_EQ(::stat((Local / "pub/a.txt").c_str(), &a), 0);
  ASSERT_EQ(::stat((Local / "pub/b.txt").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtim.tv_sec, KOldTime);
  // No time from the server: the file keeps the time of its download.
  EXPECT_GT(b.st_mtim.tv_sec, KOldTime);
  EXPECT_EQ(CountSent("FEAT"), 1);
  EXPECT_EQ(CountSent("MLSD"), 0);
  // Both files are asked for, also the one without a time; the missing answer makes no report
  // line.
  EXPECT_EQ(CountSent("MDTM"), 2);
}

TEST_F(FtpBatchRemote, FolderUploadWithoutMfmtSendsNoTime) {
  fs::create_directories(Local / "up");
  std::ofstream(Local / "up/a.txt") << "alpha";
  Connect();
  // With KeepTimes on, the batch would have a time to send. The single FEAT shows that it asked
  // whether the server takes one, and the missing MFMT that it respected the answer.
  Batch.KeepTimes = true;
  const TIdBatchReport report = Batch.UploadFolder((Local / "up").string(), "/");
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  EXPECT_EQ(Server.File("/up/a.txt"), "alpha");
  EXPECT_EQ(CountSent("FEAT"), 1);
  EXPECT_EQ(CountSent("MFMT"), 0);
}

// An upload into a folder that is missing makes it, with the folders above
// it (as lftp and rclone do); into one that is there, the commands are as
// they always were; a folder that cannot be made is reported with the reply.
TEST_F(FtpBatchRemote, FolderUploadMakesAMissingTarget) {
  fs::create_directories(Local / "up");
  std::ofstream(Local / "up/a.txt") << "alpha";
  struct TCase {
    std::string Target;
    // The commands expected first after the log-in. What follows them, such as the transfer
    // itself, is not compared.
    std::vector<std::string> Commands;
    std::string Uploaded;
    std::vector<std::string> Problems;
  };
  // The target is tried as given first. If that CWD fails, the path is walked part by part, and a
  // part that cannot be entered is made and entered: for /pub/new/deeper, "CWD new" fails, then
  // come "MKD new" and "CWD new". The part file.txt is a file, so both CWD and MKD fail, and the
  // batch goes back to "/" without uploading.
  const std::vector<TCase> cases = {
      {"/pub", {"PWD", "CWD /pub", "MKD up", "CWD up", "PWD"}, "/pub/up/a.txt", {}},
      {"/pub/new/deeper",
       {"PWD", "CWD /pub/new/deeper", "CWD /", "CWD pub", "CWD new", "MKD new", "CWD new", "CWD deeper", "MKD deeper",
        "CWD deeper", "MKD up", "CWD up", "PWD"},
       "/pub/new/deeper/up/a.txt",
       {}},
      {"rel/", {"PWD", "CWD rel/", "CWD rel", "MKD rel", "CWD rel", "MKD up", "CWD up", "PWD"}, "/rel/up/a.txt", {}},
      {"/pub/file.txt/sub",
       {"PWD", "CWD /pub/file.txt/sub", "CWD /", "CWD pub", "CWD file.txt", "MKD file.txt", "CWD /"},
       "",
       {"/pub/file.txt: Cannot make the folder: file.txt: Cannot create. Nothing was uploaded."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    TTreeFtpServer server;
    server.AddFile("/pub/file.txt", "f");
    TIdFTP ftp;
    TIdFTPBatch batch(ftp);
    ConnectTo(ftp, server, {.Passive = true});
    const size_t before = server.Commands().size();
    const TIdBatchReport report = batch.UploadFolder((Local / "up").string(), c.Target);
    const std::vector<std::string> all = server.Commands();
    std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Cutting to the expected length drops the later commands. The minimum avoids padding a
    // shorter list with empty strings, so a missing command shows as a plain difference.
    sent.resize(std::min(sent.size(), c.Commands.size()));
    EXPECT_EQ(sent, c.Commands);
    EXPECT_EQ(Lines(report), c.Problems);
    if (!c.Uploaded.empty()) {
      EXPECT_EQ(server.File(c.Uploaded), "alpha");
    }
  }
}

}  // namespace
