// Transfers of many files and whole folders against the scripted tree server:
// what lands where, what an existing local file becomes, and the report line
// of every odd or hostile input.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "IdListingEntry.h"
#include "LocalFileBytes.h"
#include "TreeFtpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

// Table rows name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The parent folder has to exist already: into a missing one the stream fails without an exception
// and nothing is written.
void WriteLocal(const fs::path& APath, const std::string& ABytes) { std::ofstream(APath, std::ios::binary) << ABytes; }

// Every file and folder below ARoot, relative, folders ending in "/".
std::vector<std::string> LocalTree(const fs::path& ARoot) {
  std::vector<std::string> entries;
  // The iterator does not descend into linked folders, but is_directory() does follow a link. The
  // extra test lists a link to a folder as a plain name without the slash, so a table can tell
  // "sub" the link from "sub/" the folder.
  for (const auto& entry : fs::recursive_directory_iterator(ARoot))
    entries.push_back(entry.path().lexically_relative(ARoot).string() +
                      (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The report as "PATH: REASON" lines.
std::vector<std::string> Lines(const TIdBatchReport& AReport) {
  std::vector<std::string> lines;
  for (const TIdBatchProblem& problem : AReport.Problems) lines.push_back(problem.Path + ": " + problem.Reason);
  return lines;
}

TEST(FtpBatchPlan, SizesFromListingLines) {
  // -1 stands for a size that is not known. The largest signed 64-bit number is still taken, and
  // one more gives -1 instead of wrapping round. A missing group field, a sign, a suffix such as
  // "12k", a DOS folder and an empty line give -1 too, so no wrong number gets into the totals.
  const std::vector<std::tuple<std::string, TListingStyle, int64_t>> cases = {
      {"-rw-r--r--   1 user     group    65536 Jan  1 12:00 a.bin", TListingStyle::lsUnix, 65536},
      {"-rw-r--r--   1 user     group        0 Jan  1 12:00 empty", TListingStyle::lsUnix, 0},
      {"-rw-r--r-- 1 user group 9223372036854775807 Jan 1 12:00 huge", TListingStyle::lsUnix, INT64_MAX},
      {"-rw-r--r-- 1 user group 9223372036854775808 Jan 1 12:00 over", TListingStyle::lsUnix, -1},
      {"-rw-r--r--   1 owner-only  1234 Jan  1 12:00 no group field", TListingStyle::lsUnix, -1},
      {"-rw-r--r--   1 user     group    -5 Jan  1 12:00 negative", TListingStyle::lsUnix, -1},
      {"-rw-r--r--   1 user     group    12k Jan  1 12:00 suffix", TListingStyle::lsUnix, -1},
      {"07-18-03  11:32AM                 1234 file.txt", TListingStyle::lsDos, 1234},
      {"07-18-03  11:32AM       <DIR>          pub", TListingStyle::lsDos, -1},
      {"", TListingStyle::lsUnix, -1},
  };
  for (const auto& [line, style, size] : cases) EXPECT_EQ(ListingSizeOf(line, style), size) << line;
}

// A logged-in engine on the tree server and an empty local folder.
class FtpBatch : public ::testing::Test {
protected:
  // Only the folders are made here. Chosen and Outside are neighbours, so a file that climbs out
  // of the chosen folder, or goes through a link planted in it, ends up where a test can look for
  // it.
  void SetUp() override {
    char name[] = "/tmp/vondrel-batch-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
    // Outside is beside the chosen folder: nothing may ever land there.
    Outside = Local / "outside";
    Chosen = Local / "chosen";
    fs::create_directories(Outside);
    fs::create_directories(Chosen);
  }
  void TearDown() override { fs::remove_all(Local); }

  // Active mode unless a test asks for passive. The server's files are best added before the call,
  // as the tests here do.
  void Connect(bool APassive = false) { ConnectTo(Ftp, Server, {.Passive = APassive}); }

  TTreeFtpServer Server;
  TIdFTP Ftp;
  TIdFTPBatch Batch{Ftp};
  fs::path Local;
  fs::path Chosen;
  fs::path Outside;
};

TEST_F(FtpBatch, DownloadsTheNamedFilesAndTellsEachOne) {
  Server.AddFile("/a.txt", "alpha");
  Server.AddFile("/b.bin", std::string(70000, 'b'));
  Connect();
  std::vector<TIdBatchFile> told;
  Batch.OnFile = [&](const TIdBatchFile& AFile) { told.push_back(AFile); };
  const TIdBatchReport report = Batch.DownloadFiles({"a.txt", "b.bin"}, Chosen.string());
  EXPECT_EQ(report.Completed, 2);
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  EXPECT_EQ(ReadLocal(Chosen / "a.txt"), "alpha");
  EXPECT_EQ(ReadLocal(Chosen / "b.bin"), std::string(70000, 'b'));
  EXPECT_EQ(LocalTree(Chosen), (std::vector<std::string>{"a.txt", "b.bin"}));  // no partial files left
  ASSERT_EQ(told.size(), 2u);
  // Index counts from 1. The second file is told with 5 bytes before it, the length of "alpha",
  // and a total of 5 + 70000 = 70005 that covers the whole batch from the start.
  EXPECT_EQ(told[1].Index, 2);
  EXPECT_EQ(told[1].Count, 2);
  EXPECT_EQ(told[1].Path, "b.bin");
  EXPECT_EQ(told[1].Size, 70000);
  EXPECT_EQ(told[1].BytesBefore, 5);
  EXPECT_EQ(told[1].TotalBytes, 70005);
}

// Each row: a selected name with a control character is reported and never
// asked for or written; the plain name beside it still arrives.
TEST_F(FtpBatch, SelectedNamesWithControlCharactersAreSkipped) {
  // The names hold control characters at the start, in the middle and at the end. The last two are
  // the characters U+009B and U+0085 as UTF-8 writes them, in two bytes beginning with C2, so a
  // test of single bytes below 0x20 would let them pass.
  const std::vector<std::string> names = {"esc\x1bname", "bell\x07", "\x01start", "del\x7f",
                                          "tab\tname", "csi\xc2\x9bname", "nel\xc2\x85"};
  for (const std::string& name : names) {
    SCOPED_TRACE(testing::PrintToString(name));
    TTreeFtpServer server;
    server.AddFile("/ok.txt", "fine");
    server.AddFile("/" + name, "hostile");
    // The name is a reference into the vector, so the difference of the addresses is the row's
    // index. It gives each row a folder from "0" to "6" without using the odd name in a local
    // path.
    const fs::path chosen = Chosen / std::to_string(&name - names.data());
    fs::create_directories(chosen);
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    const TIdBatchReport report = batch.DownloadFiles({name, "ok.txt"}, chosen.string());
    EXPECT_EQ(Lines(report), std::vector<std::string>{name + ": Not a plain file name; skipped."});
    EXPECT_EQ(report.Completed, 1);
    EXPECT_EQ(LocalTree(chosen), std::vector<std::string>{"ok.txt"});
    // Searching for the name in the whole line covers commands other than RETR as well.
    for (const std::string& command : server.Commands()) EXPECT_EQ(command.find(name), std::string::npos) << command;
  }
}

TEST_F(FtpBatch, AnExistingLocalFileGetsTheAnswerOfOnExisting) {
  const std::string remote = "0123456789";
  struct Case {
    std::string Name;
    std::string Local;
    std::optional<TIdExistingAction> Answer;  // none: no handler
    bool RestRefused;
    // What the question should offer, whatever the answer is: true only if the server takes REST
    // and the local file is shorter than the remote one.
    bool CanResume;
    std::string After;    // the local file afterwards
    std::string Renamed;  // "a (2).txt" afterwards ("(none)": not made)
    std::vector<std::string> Report;
  };
  const std::string kept = "The local file exists; skipped.";
  // The remote file has 10 bytes. "old" has 3 and could be resumed, even where the answer is to
  // skip or rename. A local file of 13 or of exactly 10 bytes could not, and an empty one could,
  // from offset 0. An answer of eaResume where CanResume is false does not fall back to
  // overwriting: the file stays as it was and gets a report line.
  const std::vector<Case> cases = {
      {"overwrite", "old", TIdExistingAction::eaOverwrite, false, true, remote, "(none)", {}},
      {"overwrite longer", "0123456789abc", TIdExistingAction::eaOverwrite, false, false, remote, "(none)", {}},
      {"skip", "old", TIdExistingAction::eaSkip, false, true, "old", "(none)", {"a.txt: " + kept}},
      {"no handler", "old", std::nullopt, false, true, "old", "(none)", {"a.txt: " + kept}},
      {"rename", "old", TIdExistingAction::eaRename, false, true, "old", remote, {}},
      {"resume", "0123", TIdExistingAction::eaResume, false, true, remote, "(none)", {}},
      {"resume, empty local", "", TIdExistingAction::eaResume, false, true, remote, "(none)", {}},
      {"resume, REST refused",
       "0123",
       TIdExistingAction::eaResume,
       true,
       false,
       "0123",
       "(none)",
       {"a.txt: Cannot resume: the server does not take REST; skipped."}},
      {"resume, remote not longer",
       remote,
       TIdExistingAction::eaResume,
       false,
       false,
       remote,
       "(none)",
       {"a.txt: Cannot resume: the local file is not shorter than the server's; skipped."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    server.AddFile("/a.txt", remote);
    if (c.RestRefused) server.RefuseRest();
    TIdFTP ftp;
    ConnectTo(ftp, server);
    const fs::path dir = Chosen / c.Name;
    fs::create_directories(dir);
    WriteLocal(dir / "a.txt", c.Local);
    TIdFTPBatch batch(ftp);
    std::vector<TIdExistingFile> asked;
    // Without an answer the handler stays unset, which tests the default: an existing file is
    // skipped as if eaSkip had been given.
    if (c.Answer)
      batch.OnExisting = [&](const TIdExistingFile& AFile) {
        asked.push_back(AFile);
        return *c.Answer;
      };
    const TIdBatchReport report = batch.DownloadFiles({"a.txt"}, dir.string());
    EXPECT_EQ(ReadLocal(dir / "a.txt"), c.After);
    // ReadLocal gives "(none)" for a file that is not there, so the same comparison covers the
    // rows where no renamed copy may appear.
    EXPECT_EQ(ReadLocal(dir / "a (2).txt"), c.Renamed);
    EXPECT_EQ(Lines(report), c.Report);
    // With one file in the batch, a report line and a completed transfer exclude each other.
    EXPECT_EQ(report.Completed, c.Report.empty() ? 1 : 0);
    if (c.Answer) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].RemotePath, "a.txt");
      EXPECT_EQ(asked[0].LocalPath, (dir / "a.txt").string());
      EXPECT_EQ(asked[0].LocalSize, static_cast<int64_t>(c.Local.size()));
      EXPECT_EQ(asked[0].RemoteSize, 10);
      EXPECT_EQ(asked[0].CanResume, c.CanResume);
    }
  }
}

TEST_F(FtpBatch, RenameFindsTheFirstFreeName) {
  Server.AddFile("/notes.tar.gz", "new");
  Server.AddFile("/.profile", "new");
  Connect();
  // The number goes in front of the last extension. "notes.tar (2).gz" is taken already, so the
  // new file becomes "notes.tar (3).gz". The leading dot of .profile does not start an extension,
  // so there the number goes at the end.
  for (const char* name : {"notes.tar.gz", "notes.tar (2).gz", ".profile"}) WriteLocal(Chosen / name, "old");
  Batch.OnExisting = [](const TIdExistingFile&) { return TIdExistingAction::eaRename; };
  const TIdBatchReport report = Batch.DownloadFiles({"notes.tar.gz", ".profile"}, Chosen.string());
  EXPECT_EQ(report.Completed, 2);
  EXPECT_EQ(ReadLocal(Chosen / "notes.tar (3).gz"), "new");
  EXPECT_EQ(ReadLocal(Chosen / ".profile (2)"), "new");
  EXPECT_EQ(ReadLocal(Chosen / "notes.tar.gz"), "old");
}

TEST_F(FtpBatch, AFailedOverwriteKeepsTheOldFileAndTheBatchGoesOn) {
  // The file appears on the server with a size of 10, but its RETR is refused, so the failure
  // comes after the answer to overwrite has been given.
  Server.AddVanished("/gone.txt", 10);
  Server.AddFile("/next.txt", "next");
  Connect();
  WriteLocal(Chosen / "gone.txt", "old");
  Batch.OnExisting = [](const TIdExistingFile&) { return TIdExistingAction::eaOverwrite; };
  const TIdBatchReport report = Batch.DownloadFiles({"gone.txt", "next.txt"}, Chosen.string());
  // The name stands there twice because the report's path is followed by the server's reply text,
  // which begins with the name itself.
  EXPECT_EQ(Lines(report), std::vector<std::string>{"gone.txt: gone.txt: No such file."});
  EXPECT_EQ(report.Completed, 1);
  EXPECT_EQ(ReadLocal(Chosen / "gone.txt"), "old");
  EXPECT_EQ(ReadLocal(Chosen / "next.txt"), "next");
  // The exact tree also shows that the failed download left no partial file behind.
  EXPECT_EQ(LocalTree(Chosen), (std::vector<std::string>{"gone.txt", "next.txt"}));
}

// The server's own 426 or 450 after the bytes: the file is not complete, so
// it fails in the report, an old file stays as it was and the batch goes on.
TEST_F(FtpBatch, ATransferThatTheServerAbortsFails) {
  struct Case {
    std::string Name;
    // The reply that ends the transfer of a.txt. It comes after some bytes have arrived, so the
    // data connection alone looks like a normal end.
    std::string Final;
    std::optional<std::string> Old;  // the local a.txt before (none: no file)
    TIdExistingAction Answer;
    std::string After;  // the local a.txt afterwards
  };
  const std::vector<Case> cases = {
      {"426 over an old file", "426 Connection closed; transfer aborted.", "old", TIdExistingAction::eaOverwrite,
       "old"},
      {"450 over an old file", "450 Transfer aborted.", "old", TIdExistingAction::eaOverwrite, "old"},
      {"426, no old file", "426 Connection closed; transfer aborted.", std::nullopt, TIdExistingAction::eaOverwrite,
       "(none)"},
      {"450, renamed", "450 Transfer aborted.", "old", TIdExistingAction::eaRename, "old"},
      // A resumed file loses what came again: it stays as it was, as in the window.
      {"426 while resuming", "426 Connection closed; transfer aborted.", "01", TIdExistingAction::eaResume, "01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    server.AddFile("/a.txt", "0123456789");
    server.AddFile("/b.txt", "beta");
    // Replaces the server's RETR. For a.txt it sends a few bytes, then two final replies, the
    // abort and "226 Abort successful.". The client has to read both: a reply left over would be
    // taken as the answer to the command for b.txt, and every later answer would be one off. The
    // good transfer of b.txt checks that.
    server.On("RETR", [&server, &c](TScriptedFtpSession& s, const std::string& AName) {
      if (AName != "a.txt") {
        s.Reply("150 Opening data connection.");
        TTestSocket data = server.Data.Open({});
        data.SendAll("beta");
        data.Close();
        return s.Reply("226 Transfer complete.");
      }
      s.Reply("150 Opening data connection.");
      TTestSocket data = server.Data.Open({});
      data.SendAll("partial");
      data.Close();
      s.Reply(c.Final);
      s.Reply("226 Abort successful.");
    });
    TIdFTP ftp;
    ConnectTo(ftp, server);
    const fs::path dir = Chosen / c.Name;
    fs::create_directories(dir);
    if (c.Old) WriteLocal(dir / "a.txt", *c.Old);
    TIdFTPBatch batch(ftp);
    batch.OnExisting = [&](const TIdExistingFile&) { return c.Answer; };
    const TIdBatchReport report = batch.DownloadFiles({"a.txt", "b.txt"}, dir.string());
    // substr(4) drops the reply code and the space after it, as the report shows only the text.
    EXPECT_EQ(Lines(report), std::vector<std::string>{"a.txt: The server aborted the transfer: " + c.Final.substr(4)});
    EXPECT_EQ(report.Completed, 1);
    EXPECT_EQ(ReadLocal(dir / "a.txt"), c.After);
    EXPECT_EQ(ReadLocal(dir / "b.txt"), "beta");
    // No partial file beside them.
    std::vector<std::string> expected{"b.txt"};
    if (c.Old) expected.insert(expected.begin(), "a.txt");
    EXPECT_EQ(LocalTree(dir), expected);
  }
}

TEST_F(FtpBatch, AnUploadThatTheServerAbortsFails) {
  WriteLocal(Chosen / "a.txt", "alpha");
  WriteLocal(Chosen / "b.txt", "beta");
  Server.On("STOR", [this](TScriptedFtpSession& s, const std::string& AName) {
    s.Reply("150 Ok to send data.");
    TTestSocket data = Server.Data.Open({});
    // The upload is read to its end before the 426 goes out, so the client has sent everything and
    // can learn of the failure from the reply alone.
    data.ReceiveAll(TScriptedData::KWait);
    if (AName == "a.txt") {
      s.Reply("426 Connection closed; transfer aborted.");
      return s.Reply("226 Abort successful.");
    }
    s.Reply("226 Transfer complete.");
  });
  Connect(true);
  const TIdBatchReport report = Batch.UploadFiles({(Chosen / "a.txt").string(), (Chosen / "b.txt").string()});
  EXPECT_EQ(Lines(report), std::vector<std::string>{(Chosen / "a.txt").string() +
                                                    ": The server aborted the transfer: Connection closed; transfer "
                                                    "aborted."});
  EXPECT_EQ(report.Completed, 1);
}

TEST_F(FtpBatch, UploadsTheNamedFiles) {
  WriteLocal(Chosen / "a.txt", "alpha");
  WriteLocal(Chosen / "b.txt", "beta");
  Connect(true);
  const TIdBatchReport report =
      Batch.UploadFiles({(Chosen / "a.txt").string(), (Chosen / "missing.txt").string(), (Chosen / "b.txt").string()});
  EXPECT_EQ(report.Completed, 2);
  ASSERT_EQ(report.Problems.size(), 1u);
  EXPECT_EQ(report.Problems[0].Path, (Chosen / "missing.txt").string());
  EXPECT_EQ(report.Problems[0].Reason,
            "Cannot open file \"" + (Chosen / "missing.txt").string() + "\". No such file or directory");
  EXPECT_EQ(Server.File("/a.txt"), "alpha");
  EXPECT_EQ(Server.File("/b.txt"), "beta");
}

// ---------------------------------------------------------------------------
// Folders

// /pub with files at three levels and an empty folder.
void AddTree(TTreeFtpServer& AServer) {
  // The sizes are 5, 40000 and 5 bytes, 40010 together, which the byte counts told to OnFile are
  // checked against.
  AServer.AddFile("/pub/a.txt", "alpha");
  AServer.AddFile("/pub/sub/b.txt", std::string(40000, 'b'));
  AServer.AddFile("/pub/sub/deeper/c.txt", "gamma");
  AServer.AddFolder("/pub/empty");
}

const std::vector<std::string> KTree = {"a.txt", "empty/", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt"};

TEST_F(FtpBatch, DownloadsAFolderWithItsSubfoldersAndComesBack) {
  AddTree(Server);
  Connect(true);
  std::vector<TIdBatchFile> told;
  Batch.OnFile = [&](const TIdBatchFile& AFile) { told.push_back(AFile); };
  // The contents of pub go straight into the given local folder, with no "pub" level between.
  // UploadFolder differs: it adds the folder's own name on the server.
  const TIdBatchReport report = Batch.DownloadFolder("pub", Chosen.string());
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  EXPECT_EQ(report.Completed, 3);
  EXPECT_EQ(LocalTree(Chosen), KTree);
  EXPECT_EQ(ReadLocal(Chosen / "sub/b.txt"), std::string(40000, 'b'));
  EXPECT_EQ(ReadLocal(Chosen / "sub/deeper/c.txt"), "gamma");
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2].Index, 3);
  EXPECT_EQ(told[2].Count, 3);
  EXPECT_EQ(told[2].Path, "sub/deeper/c.txt");
  // a.txt and b.txt come first, 5 + 40000 bytes, and the last file adds 5 more.
  EXPECT_EQ(told[2].BytesBefore, 40005);
  EXPECT_EQ(told[2].TotalBytes, 40010);
  EXPECT_EQ(Ftp.CurrentDir(), "/");
  // Planned from the listings first, each folder listed once, after its parent's LIST
  // has shown that the top folder is no link.
  std::vector<std::string> lists;
  for (const std::string& command : Server.Commands())
    if (command.rfind("LIST", 0) == 0 || command.rfind("RETR", 0) == 0) lists.push_back(command.substr(0, 4));
  // The five listings are the root, as the parent of pub, then pub, empty, sub and sub/deeper. All
  // come before the first RETR, which is why Count and TotalBytes are right from the first file
  // on.
  EXPECT_EQ(lists, (std::vector<std::string>{"LIST", "LIST", "LIST", "LIST", "LIST", "RETR", "RETR", "RETR"}));
}

// Each row: a tree with one odd or hostile thing; the rest of the folder still
// arrives, the odd thing has its report line, and nothing lands outside.
TEST_F(FtpBatch, EveryOddEntryOfAFolderHasItsReportLine) {
  const std::string unix = "-rw-r--r--   1 user     group    5 Jan  1 12:00 ";
  struct Case {
    std::string Name;
    // Gets the server and both local folders of its row, because some rows change the remote tree
    // and others plant a file or link in the local one.
    std::function<void(TTreeFtpServer&, const fs::path& AChosen, const fs::path& AOutside)> Setup;
    std::vector<std::string> Report;
    std::vector<std::string> Tree;  // the chosen folder afterwards (empty: KTree)
    int MaxDepth = 32;
  };
  const std::string longName(256, 'n');  // one past the name limit
  // Paths in the reports are relative to the top folder. A refused folder has one line for itself
  // and none for what lies below it. Some literals are split after \x9b because a hex escape takes
  // every hex digit that follows, and "31" would become part of it. With a MaxDepth of 1, sub is
  // still walked and sub/deeper is not.
  const std::vector<Case> cases = {
      {"parent entry",
       [&](auto& s, auto&, auto&) { s.AddListingLine("/pub", unix + ".."); },
       {"..: Not a plain file name; skipped."}},
      {"slash in a name",
       [&](auto& s, auto&, auto&) { s.AddListingLine("/pub/sub", unix + "../../outside/evil"); },
       {"sub/../../outside/evil: Not a plain file name; skipped."}},
      {"backslash in a name",
       [&](auto& s, auto&, auto&) { s.AddListingLine("/pub", unix + "..\\evil"); },
       {"..\\evil: Not a plain file name; skipped."}},
      // A terminal or a file manager acts on a control character in a name.
      {"escape in a name",
       [&](auto& s, auto&, auto&) { s.AddFile("/pub/red\x1b[31mname", "x"); },
       {"red\x1b[31mname: Not a plain file name; skipped."}},
      {"bell in a folder's name",
       [&](auto& s, auto&, auto&) { s.AddFile("/pub/sub/ring\x07ring/d.txt", "x"); },
       {"sub/ring\x07ring: Not a plain file name; skipped."}},
      {"delete in a name",
       [&](auto& s, auto&, auto&) { s.AddFile("/pub/del\x7fname", "x"); },
       {"del\x7fname: Not a plain file name; skipped."}},
      {"C1 control in UTF-8",
       [&](auto& s, auto&, auto&) { s.AddFile("/pub/csi\xc2\x9b" "31mname", "x"); },
       {"csi\xc2\x9b" "31mname: Not a plain file name; skipped."}},
      {"lone byte 0x9B, no control",
       [&](auto& s, auto&, auto&) { s.AddFile("/pub/latin\x9bname", "x"); },
       {},
       {"a.txt", "empty/", "latin\x9bname", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt"}},
      {"the folder itself",
       [](auto& s, auto&, auto&) { s.AddAlias("/pub/pub", "/pub"); },
       {"pub: Leads to /pub, a folder walked already; skipped."}},
      {"link cycle",
       [](auto& s, auto&, auto&) { s.AddAlias("/pub/sub/deeper/up", "/pub/sub"); },
       {"sub/deeper/up: Leads to /pub/sub, a folder walked already; skipped."}},
      {"link line",
       [](auto& s, auto&, auto&) {
         s.AddListingLine("/pub", "lrwxrwxrwx   1 user     group    4 Jan  1 12:00 up -> /");
       },
       {"up: A link; links are not followed."}},
      {"file removed after the listing",
       [](auto& s, auto&, auto&) { s.AddVanished("/pub/sub/gone.txt", 5); },
       {"sub/gone.txt: gone.txt: No such file."}},
      {"local file cannot be created",
       [&](auto& s, auto&, auto&) { s.AddFile("/pub/" + longName, "x"); },
       {longName + ": Cannot create file \"CHOSEN/" + longName + "\". File name too long"}},
      {"local folder is a link",
       [](auto&, const fs::path& c, const fs::path& o) { fs::create_directory_symlink(o, c / "sub"); },
       {"sub: A local file or link of that name exists; skipped."},
       {"a.txt", "empty/", "sub"}},
      {"local file where a folder goes",
       [](auto&, const fs::path& c, auto&) { WriteLocal(c / "empty", "mine"); },
       {"empty: A local file or link of that name exists; skipped."},
       {"a.txt", "empty", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt"}},
      {"too deep",
       [](auto&, auto&, auto&) {},
       {"sub/deeper: Nested deeper than 1 folders; skipped."},
       {"a.txt", "empty/", "sub/", "sub/b.txt"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    AddTree(server);
    const fs::path chosen = Chosen / c.Name;
    const fs::path outside = Outside / c.Name;
    fs::create_directories(chosen);
    fs::create_directories(outside);
    // Setup needs the row's folders to exist, as it may put a link or file into them, and it has
    // to come before the download that is to meet them.
    c.Setup(server, chosen, outside);
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    batch.MaxDepth = c.MaxDepth;
    const TIdBatchReport report = batch.DownloadFolder("/pub", chosen.string());
    std::vector<std::string> expected;
    for (std::string line : c.Report) {
      // The table cannot know the temporary path, so CHOSEN, six characters long, stands for the
      // row's folder and is replaced here.
      if (const size_t at = line.find("CHOSEN"); at != std::string::npos) line.replace(at, 6, chosen.string());
      expected.push_back(line);
    }
    EXPECT_EQ(Lines(report), expected);
    EXPECT_EQ(LocalTree(chosen), c.Tree.empty() ? KTree : c.Tree);
    EXPECT_EQ(ReadLocal(chosen / "a.txt"), "alpha");
    // The row's outside folder is the target of the planted link, so a batch that followed the
    // link would fill it.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(ftp.CurrentDir(), "/");
  }
  // Nothing beside the cases' own folders either.
  EXPECT_EQ(LocalTree(Outside).size(), cases.size());
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.Name);
  // The same for Chosen: an entry that bears no row's name must have escaped from a row's folder.
  for (const auto& entry : fs::directory_iterator(Chosen))
    EXPECT_NE(std::find(names.begin(), names.end(), entry.path().filename().string()), names.end()) << entry.path();
}

// The commands whose verb is AVerb, in order.
std::vector<std::string> CommandsOf(const TScriptedFtpServer& AServer, const std::string& AVerb) {
  std::vector<std::string> found;
  for (const std::string& command : AServer.Commands())
    if (command.rfind(AVerb, 0) == 0) found.push_back(command);
  return found;
}

TEST_F(FtpBatch, ALinkWhereTheTopFolderGoesIsRefused) {
  // A trailing slash makes the system follow the link when it looks up the path, so "top/" would
  // pass for a real folder unless the slash is dealt with first. Both spellings have to be
  // refused, and the report repeats the one that was given.
  for (const std::string given : {"top", "top/"}) {
    SCOPED_TRACE(given);
    TTreeFtpServer server;
    AddTree(server);
    // remove_all deletes the link of the round before and not its target, so Outside stays in
    // place.
    fs::remove_all(Chosen / "top");
    fs::create_directory_symlink(Outside, Chosen / "top");
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    const TIdBatchReport report = batch.DownloadFolder("pub", (Chosen / given).string());
    EXPECT_EQ(Lines(report), std::vector<std::string>{(Chosen / given).string() +
                                                      ": A local file or link of that name exists; nothing was "
                                                      "downloaded."});
    EXPECT_EQ(report.Completed, 0);
    EXPECT_TRUE(fs::is_empty(Outside));
    EXPECT_TRUE(CommandsOf(server, "RETR").empty());
  }
}

TEST_F(FtpBatch, LocalFoldersAreMadeWhenTheTransferReachesThem) {
  AddTree(Server);
  Connect();
  // The folder does not exist yet, so the first call of OnFile can show whether the walk has
  // already made it.
  const fs::path into = Chosen / "new";
  std::vector<std::string> seen;  // what exists locally as each file starts
  Batch.OnFile = [&](const TIdBatchFile& AFile) {
    seen.push_back(AFile.Path + ":" + (fs::exists(into) ? testing::PrintToString(LocalTree(into)) : "-"));
  };
  const TIdBatchReport report = Batch.DownloadFolder("pub", into.string());
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  // OnFile runs before the folders of its file are made: "-" for a.txt means that not even the top
  // folder is there, and sub/ is still missing when b.txt is announced. The folder "empty" is in
  // none of the three, as it has no file to bring it; it comes at the end.
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt:-", "sub/b.txt:{ \"a.txt\" }",
                                            "sub/deeper/c.txt:{ \"a.txt\", \"sub/\", \"sub/b.txt\" }"}));
  // The same tree as ever, the empty folder included.
  EXPECT_EQ(LocalTree(into), KTree);
  // An empty remote folder still becomes a local one.
  EXPECT_TRUE(Batch.DownloadFolder("pub/empty", (Chosen / "e").string()).Problems.empty());
  EXPECT_TRUE(fs::is_directory(Chosen / "e"));
}

// A link put in place of a local folder after the walk (here from OnFile)
// never takes a file: the folder's open handle, not its name, is used.
TEST_F(FtpBatch, ALinkSwappedInAfterTheWalkTakesNothing) {
  struct Case {
    std::string Name;
    std::string At;      // the file whose OnFile swaps
    std::string Folder;  // the local folder (relative to the chosen one) swapped for a link
    std::vector<std::string> Report;
    int Completed;
    std::vector<std::string> Moved;  // the tree of the folder moved away ("": none)
  };
  // In the first row the link is there before sub is made, so sub is refused with one line and
  // only a.txt completes. In the other two the folder is open already: it is moved away, and the
  // remaining files follow it to its new place. For the top folder that is the whole tree, since
  // the folders made later go through the same handle.
  const std::vector<Case> cases = {
      {"subfolder not made yet",
       "sub/b.txt",
       "sub",
       {"sub: A local file or link of that name exists; skipped."},
       1,
       {}},
      {"subfolder made and open", "sub/deeper/c.txt", "sub", {}, 3, {"b.txt", "deeper/", "deeper/c.txt"}},
      {"top folder made and open", "sub/b.txt", "", {}, 3, KTree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    AddTree(server);
    const fs::path chosen = Chosen / c.Name;
    const fs::path outside = Outside / c.Name;
    const fs::path swapped = c.Folder.empty() ? chosen : chosen / c.Folder;
    const fs::path moved = Chosen / (c.Name + ".moved");
    fs::create_directories(outside);
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    batch.OnFile = [&](const TIdBatchFile& AFile) {
      // The swap happens at one chosen file, which fixes how much of the tree has been made by
      // then.
      if (AFile.Path != c.At) return;
      // In the first row sub does not exist yet, so there is nothing to move and the link simply
      // takes the free name.
      if (fs::exists(swapped)) fs::rename(swapped, moved);
      fs::create_directory_symlink(outside, swapped);
    };
    const TIdBatchReport report = batch.DownloadFolder("/pub", chosen.string());
    EXPECT_EQ(Lines(report), c.Report);
    EXPECT_EQ(report.Completed, c.Completed);
    EXPECT_TRUE(fs::is_empty(outside)) << testing::PrintToString(LocalTree(outside));
    EXPECT_EQ(fs::exists(moved) ? LocalTree(moved) : std::vector<std::string>{}, c.Moved);
  }
}

// The file to continue is opened without following a link, so one swapped
// in after the question was asked takes no byte.
TEST_F(FtpBatch, AResumeNeverAppendsThroughALink) {
  struct Case {
    std::string Name;
    bool SwapWhenAsked;  // else the link is there from the start
    std::string Report;
  };
  // In the first row the link is found when the file is examined, so the resume is refused. In the
  // second a plain file is examined, and the link takes its place only while the question is open.
  // Then the opening itself has to fail: "Too many levels of symbolic links" is the system's error
  // for a link met with O_NOFOLLOW.
  const std::vector<Case> cases = {
      {"link from the start", false, "a.txt: Cannot resume: the local file is not a plain file; skipped."},
      {"link swapped in", true, "a.txt: Cannot open file \"CHOSEN/a.txt\". Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    server.AddFile("/a.txt", "0123456789");
    const fs::path dir = Chosen / c.Name;
    const fs::path target = Outside / (c.Name + ".txt");
    fs::create_directories(dir);
    // The target holds "01", a proper beginning of the remote file, so a resume through the link
    // would look valid and would append "23456789" to it.
    WriteLocal(target, "01");
    if (c.SwapWhenAsked)
      WriteLocal(dir / "a.txt", "01");
    else
      fs::create_symlink(target, dir / "a.txt");
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    batch.OnExisting = [&](const TIdExistingFile&) {
      if (c.SwapWhenAsked) {
        fs::remove(dir / "a.txt");
        fs::create_symlink(target, dir / "a.txt");
      }
      return TIdExistingAction::eaResume;
    };
    const TIdBatchReport report = batch.DownloadFiles({"a.txt"}, dir.string());
    std::string expected = c.Report;
    if (const size_t at = expected.find("CHOSEN"); at != std::string::npos) expected.replace(at, 6, dir.string());
    EXPECT_EQ(Lines(report), std::vector<std::string>{expected});
    EXPECT_EQ(report.Completed, 0);
    EXPECT_EQ(ReadLocal(target), "01");
  }
}

// A replaced file keeps its permission bits, never set-user-ID or
// set-group-ID, and a link's bits (or its target's) are not carried over.
TEST_F(FtpBatch, AReplacedFileKeepsOnlyItsPermissionBits) {
  // umask can be read only by setting it, so the second call puts the old value back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    std::string Name;
    mode_t Before;  // 0: a link to a file of mode 0700
    mode_t After;
  };
  // For the link row the new file gets the bits of any newly created file: 0666 without those of
  // the umask, which is 0644 for a umask of 022. The target's 0700 would show if it were carried
  // over.
  const std::vector<Case> cases = {
      {"plain", 0640, 0640},
      {"set-user-ID", 04755, 0755},
      {"set-group-ID", 02750, 0750},
      {"link", 0, 0666 & ~mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path dir = Chosen / c.Name;
    fs::create_directories(dir);
    const fs::path target = Outside / c.Name;
    if (c.Before == 0) {
      WriteLocal(target, "old");
      ASSERT_EQ(::chmod(target.c_str(), 0700), 0);
      fs::create_symlink(target, dir / "a.txt");
    } else {
      WriteLocal(dir / "a.txt", "old");
      // chmod gives the exact bits whatever the umask is. It comes after the writing because a
      // write can clear the set-user-ID and set-group-ID bits.
      ASSERT_EQ(::chmod((dir / "a.txt").c_str(), c.Before), 0);
    }
    TTreeFtpServer server;
    server.AddFile("/a.txt", "new");
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    batch.OnExisting = [](const TIdExistingFile&) { return TIdExistingAction::eaOverwrite; };
    EXPECT_TRUE(batch.DownloadFiles({"a.txt"}, dir.string()).Problems.empty());
    struct stat after {};
    // lstat looks at the entry itself. With stat, a link left in place would pass as the regular
    // file it points to.
    ASSERT_EQ(::lstat((dir / "a.txt").c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, which 0777 would
    // hide.
    EXPECT_EQ(after.st_mode & 07777, c.After) << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(ReadLocal(dir / "a.txt"), "new");
    if (c.Before == 0) {
      EXPECT_EQ(ReadLocal(target), "old");
    }
  }
}

// Every folder lists three new subfolders and a file, however deep it goes.
void MakeFanOut(TTreeFtpServer& AServer) {
  AServer.On("CWD", [](TScriptedFtpSession& s, const std::string& AArgument) {
    const std::string dir = s.Vars.count("dir") ? s.Vars["dir"] : std::string("/");
    // An absolute path replaces the current folder and a name is added to it: "a" in /fan gives
    // /fan/a. The root counts as empty here, so the result is "/a" and not "//a". The folder is
    // kept in the session's variables, and any name is accepted, which makes the tree endless.
    s.Vars["dir"] = AArgument.front() == '/' ? AArgument : (dir == "/" ? "" : dir) + "/" + AArgument;
    s.Reply("250 Directory changed.");
  });
  AServer.On("LIST", [&AServer](TScriptedFtpSession& s, const std::string&) {
    s.Reply("150 Here comes the listing.");
    TTestSocket data = AServer.Data.Open({});
    std::string listing;
    // Three subfolders each time mean 3, 9, 27 and so on for each level, so a walk without a
    // budget would not come to an end in any useful time.
    for (const char* name : {"a", "b", "c"})
      listing += "drwxr-xr-x   1 user     group 4096 Jan  1 12:00 " + std::string(name) + "\r\n";
    listing += "-rw-r--r--   1 user     group 5 Jan  1 12:00 f.txt\r\n";
    data.SendAll(listing);
    data.Close();
    s.Reply("226 Listing sent.");
  });
}

TEST_F(FtpBatch, AFolderWalkStopsAtItsBudgetAndTransfersNothing) {
  struct Case {
    std::string Name;
    std::function<void(TIdFTPBatch&)> Set;
    std::string Report;
  };
  // The limits are small enough to be passed after a few listings. The folders number 3 + 9 + 27 =
  // 39 by the third level, past 20. Each folder has one file, so an eleventh folder brings the
  // eleventh file. One listing is sent as 3 × 51 + 52 = 205 bytes, so five make 1025, past 1000.
  const std::vector<Case> cases = {
      {"folders", [](TIdFTPBatch& b) { b.MaxFolders = 20; },
       "/fan: The folder holds more than 20 folders; nothing was transferred."},
      {"files", [](TIdFTPBatch& b) { b.MaxFiles = 10; },
       "/fan: The folder holds more than 10 files; nothing was transferred."},
      {"listing bytes", [](TIdFTPBatch& b) { b.MaxListingBytes = 1000; },
       "/fan: The folder holds more than 1000 bytes of listings; nothing was transferred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    MakeFanOut(server);
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    c.Set(batch);
    int told = 0;
    batch.OnFile = [&](const TIdBatchFile&) { ++told; };
    const fs::path into = Chosen / c.Name;
    const TIdBatchReport report = batch.DownloadFolder("/fan", into.string());
    EXPECT_EQ(Lines(report), std::vector<std::string>{c.Report});
    EXPECT_EQ(report.Completed, 0);
    EXPECT_EQ(told, 0);
    // The local folder is made only with the first transfer, so a walk that is given up leaves no
    // trace on the disk.
    EXPECT_FALSE(fs::exists(into));
    EXPECT_TRUE(CommandsOf(server, "RETR").empty());
    EXPECT_EQ(ftp.CurrentDir(), "/");
  }
  EXPECT_TRUE(fs::is_empty(Chosen));
}

TEST_F(FtpBatch, AnUploadWalkStopsAtItsBudgetToo) {
  const fs::path tree = Chosen / "many";
  fs::create_directories(tree / "one/two");
  for (const char* name : {"a", "b", "one/c", "one/two/d"}) WriteLocal(tree / name, name);
  struct Case {
    int MaxFolders;
    int MaxFiles;
    std::string Report;
  };
  // The tree has four files and the subfolders one and one/two. Each row keeps the other limit at
  // 100, so that only the limit it names can be reached.
  const std::vector<Case> cases = {
      {1, 100, "The folder holds more than 1 folders; nothing was transferred."},
      {100, 3, "The folder holds more than 3 files; nothing was transferred."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Report);
    TTreeFtpServer server;
    TIdFTP ftp;
    ConnectTo(ftp, server);
    TIdFTPBatch batch(ftp);
    batch.MaxFolders = c.MaxFolders;
    batch.MaxFiles = c.MaxFiles;
    const TIdBatchReport report = batch.UploadFolder(tree.string(), "");
    EXPECT_EQ(Lines(report), std::vector<std::string>{tree.string() + ": " + c.Report});
    EXPECT_EQ(report.Completed, 0);
    // Not even the top folder is made on the server: the local walk has to finish within its
    // limits before anything is sent.
    EXPECT_TRUE(CommandsOf(server, "MKD").empty());
    EXPECT_TRUE(CommandsOf(server, "STOR").empty());
  }
}

// A local link whose target lies outside the chosen folder (keys, settings)
// is never uploaded; one that stays inside is followed.
TEST_F(FtpBatch, AnUploadLeavesOutLinksLeadingOutOfTheFolder) {
  const fs::path tree = Chosen / "site";
  fs::create_directories(tree / "ok");
  WriteLocal(tree / "ok/y.txt", "y");
  fs::create_directories(Outside / "ssh");
  WriteLocal(Outside / "ssh/id_rsa", "secret");
  fs::create_directory_symlink(Outside / "ssh", tree / "cfg");
  fs::create_symlink(Outside / "ssh/id_rsa", tree / "key");
  fs::create_symlink(tree / "ok/y.txt", tree / "alias.txt");
  // This link leads to the parent of the uploaded folder. That is outside it as well, although the
  // target contains the folder, so the check has to compare with the chosen folder and not with
  // where the link stands.
  fs::create_directory_symlink(Chosen, tree / "ok/up");
  Connect();
  const TIdBatchReport report = Batch.UploadFolder(tree.string(), "");
  EXPECT_EQ(Lines(report), (std::vector<std::string>{
                               "site/cfg: A link leading out of the chosen folder; skipped.",
                               "site/key: A link leading out of the chosen folder; skipped.",
                               "site/ok/up: A link leading out of the chosen folder; skipped.",
                           }));
  // The two files are ok/y.txt and alias.txt. The alias arrives as a file with the content of its
  // target, as its target stays inside the folder.
  EXPECT_EQ(report.Completed, 2);
  EXPECT_EQ(Server.File("/site/alias.txt"), "y");
  EXPECT_EQ(Server.File("/site/ok/y.txt"), "y");
  EXPECT_FALSE(Server.HasFolder("/site/cfg"));
  for (const std::string& command : Server.Commands()) EXPECT_EQ(command.find("id_rsa"), std::string::npos) << command;
  EXPECT_EQ(Server.File("/site/key"), "(none)");
}

TEST_F(FtpBatch, CancelStopsTheBatchAndKeepsWhatCompleted) {
  AddTree(Server);
  Connect();
  Batch.OnFile = [&](const TIdBatchFile& AFile) {
    // OnFile runs before the transfer of the file it names, so cancelling at the second file
    // leaves only a.txt completed and b.txt never begun.
    if (AFile.Index == 2) Batch.Cancel();
  };
  EXPECT_TRUE(
      ThrowsWithMessage<EIdTransferAborted>([&] { Batch.DownloadFolder("pub", Chosen.string()); }, "Transfer aborted"));
  // The exception takes the place of the return value, so Report() is the way to learn what was
  // done before it.
  EXPECT_EQ(Batch.Report().Completed, 1);
  EXPECT_EQ(ReadLocal(Chosen / "a.txt"), "alpha");
  EXPECT_EQ(ReadLocal(Chosen / "sub/b.txt"), "(none)");
  EXPECT_EQ(Ftp.CurrentDir(), "/");
  // The session goes on: the next batch runs.
  Batch.OnFile = nullptr;
  // The slash in the name gives a report line. What counts is that the call returns a report
  // instead of throwing: the earlier Cancel() does not reach into the next batch.
  EXPECT_EQ(Batch.DownloadFiles({"pub/a.txt"}, Outside.string()).Problems.size(), 1u);  // not a plain name
}

TEST_F(FtpBatch, ALostSessionEndsTheBatch) {
  AddTree(Server);
  Server.DropAt("/pub/sub/b.txt");
  Connect();
  // A refused file becomes a report line, but a lost connection leaves nothing to go on with, so
  // the call throws. The first file stays counted in Report().
  EXPECT_THROW(Batch.DownloadFolder("pub", Chosen.string()), EIdException);
  EXPECT_TRUE(Ftp.SessionLost());
  EXPECT_EQ(Batch.Report().Completed, 1);
  // Local folders come with their first file (empty ones at the end): sub/
  // came for b.txt, the batch ended there.
  EXPECT_EQ(LocalTree(Chosen), (std::vector<std::string>{"a.txt", "sub/"}));
}

TEST_F(FtpBatch, UploadsAFolderIntoAnExistingOrNewRemoteFolder) {
  const fs::path tree = Chosen / "photos";
  fs::create_directories(tree / "2024/summer");
  fs::create_directories(tree / "empty");
  WriteLocal(tree / "index.txt", "index");
  WriteLocal(tree / "2024/a.jpg", std::string(50000, 'a'));
  WriteLocal(tree / "2024/summer/b.jpg", "b");
  Server.AddFolder("/up/photos/2024");  // there already: MKD is refused, CWD works
  Connect(true);
  std::vector<std::string> told;
  Batch.OnFile = [&](const TIdBatchFile& AFile) { told.push_back(AFile.Path); };
  // The trailing slash must not cost the folder its name: the files still land under /up/photos.
  const TIdBatchReport report = Batch.UploadFolder(tree.string() + "/", "/up");
  EXPECT_TRUE(report.Problems.empty()) << testing::PrintToString(Lines(report));
  EXPECT_EQ(report.Completed, 3);
  EXPECT_EQ(Server.File("/up/photos/index.txt"), "index");
  EXPECT_EQ(Server.File("/up/photos/2024/a.jpg"), std::string(50000, 'a'));
  EXPECT_EQ(Server.File("/up/photos/2024/summer/b.jpg"), "b");
  EXPECT_TRUE(Server.HasFolder("/up/photos/empty"));
  // A folder's own files go before those of its subfolders, and the paths begin with the name of
  // the uploaded folder.
  EXPECT_EQ(told, (std::vector<std::string>{"photos/index.txt", "photos/2024/a.jpg", "photos/2024/summer/b.jpg"}));
  EXPECT_EQ(Ftp.CurrentDir(), "/");
}

TEST_F(FtpBatch, AnUploadReportsOddLocalEntriesAndGoesOn) {
  const fs::path tree = Chosen / "docs";
  fs::create_directories(tree / "blocked");
  fs::create_directories(tree / "ok");
  WriteLocal(tree / "blocked/x.txt", "x");
  WriteLocal(tree / "ok/y.txt", "y");
  // Sent as it is, this name would end its command at the line break, and the server would read
  // the rest, "DELE y.txt", as a command of its own. The search for DELE further down covers this.
  WriteLocal(tree / "line\r\nDELE y.txt", "injected");
  WriteLocal(tree / "back\\slash", "b");
  fs::create_directory_symlink(tree, tree / "ok/loop");
  fs::create_symlink(tree / "nowhere", tree / "dangling");
  // A file holds the name on the server, so the folder can be neither made nor entered, and x.txt
  // below it is left out under the folder's one report line.
  Server.AddFile("/docs/blocked", "a file where the folder goes");
  Connect();
  const TIdBatchReport report = Batch.UploadFolder(tree.string(), "");
  // The first four lines come from the local walk, which ends before anything is uploaded; the
  // line for "blocked" comes last because only the server's answer brings it up. The loop is named
  // by its resolved path, so the expected text uses canonical() in case the temporary folder is
  // itself reached through a link.
  EXPECT_EQ(Lines(report),
            (std::vector<std::string>{
                "docs/back\\slash: Not a plain file name; skipped.",
                "docs/dangling: Not a file or folder; skipped.",
                "docs/line\r\nDELE y.txt: Not a plain file name; skipped.",
                "docs/ok/loop: Leads to " + fs::canonical(tree).string() + ", a folder walked already; skipped.",
                "docs/blocked: Cannot make the folder: blocked: No such directory. Nothing below it was uploaded.",
            }));
  EXPECT_EQ(report.Completed, 1);
  EXPECT_EQ(Server.File("/docs/ok/y.txt"), "y");
  for (const std::string& command : Server.Commands()) EXPECT_EQ(command.find("DELE"), std::string::npos) << command;
  EXPECT_EQ(Ftp.CurrentDir(), "/");
}

}  // namespace
