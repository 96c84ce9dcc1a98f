// Transfers of many files and whole folders against the scripted tree server:
// what lands where, what an existing local file becomes, and the report line
// of every odd or hostile input.
#include "EngineTestHelpers.h"
#include "IdException.h"
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "TreeFtpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadLocal(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return "(none)";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteLocal(const fs::path& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// Every file and folder below ARoot, relative, folders ending in "/".
std::vector<std::string> LocalTree(const fs::path& ARoot) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(ARoot))
    entries.push_back(fs::relative(entry.path(), ARoot).string() + (entry.is_directory() ? "/" : ""));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The report as "PATH: REASON" lines.
std::vector<std::string> Lines(const TIdBatchReport& AReport) {
  std::vector<std::string> lines;
  for (const TIdBatchProblem& problem : AReport.Problems) lines.push_back(problem.Path + ": " + problem.Reason);
  return lines;
}

// A logged-in engine on the tree server and an empty local folder.
class FtpBatch : public ::testing::Test {
protected:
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
  EXPECT_EQ(told[1].Index, 2);
  EXPECT_EQ(told[1].Count, 2);
  EXPECT_EQ(told[1].Path, "b.bin");
  EXPECT_EQ(told[1].Size, 70000);
  EXPECT_EQ(told[1].BytesBefore, 5);
  EXPECT_EQ(told[1].TotalBytes, 70005);
}

TEST_F(FtpBatch, AnExistingLocalFileGetsTheAnswerOfOnExisting) {
  const std::string remote = "0123456789";
  struct Case {
    std::string Name;
    std::string Local;
    std::optional<TIdExistingAction> Answer;  // none: no handler
    bool RestRefused;
    bool CanResume;
    std::string After;                 // the local file afterwards
    std::string Renamed;               // "a (2).txt" afterwards ("(none)": not made)
    std::vector<std::string> Report;
  };
  const std::string kept = "The local file exists; skipped.";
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
    if (c.Answer)
      batch.OnExisting = [&](const TIdExistingFile& AFile) {
        asked.push_back(AFile);
        return *c.Answer;
      };
    const TIdBatchReport report = batch.DownloadFiles({"a.txt"}, dir.string());
    EXPECT_EQ(ReadLocal(dir / "a.txt"), c.After);
    EXPECT_EQ(ReadLocal(dir / "a (2).txt"), c.Renamed);
    EXPECT_EQ(Lines(report), c.Report);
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
  for (const char* name : {"notes.tar.gz", "notes.tar (2).gz", ".profile"}) WriteLocal(Chosen / name, "old");
  Batch.OnExisting = [](const TIdExistingFile&) { return TIdExistingAction::eaRename; };
  const TIdBatchReport report = Batch.DownloadFiles({"notes.tar.gz", ".profile"}, Chosen.string());
  EXPECT_EQ(report.Completed, 2);
  EXPECT_EQ(ReadLocal(Chosen / "notes.tar (3).gz"), "new");
  EXPECT_EQ(ReadLocal(Chosen / ".profile (2)"), "new");
  EXPECT_EQ(ReadLocal(Chosen / "notes.tar.gz"), "old");
}

TEST_F(FtpBatch, AFailedOverwriteKeepsTheOldFileAndTheBatchGoesOn) {
  Server.AddVanished("/gone.txt", 10);
  Server.AddFile("/next.txt", "next");
  Connect();
  WriteLocal(Chosen / "gone.txt", "old");
  Batch.OnExisting = [](const TIdExistingFile&) { return TIdExistingAction::eaOverwrite; };
  const TIdBatchReport report = Batch.DownloadFiles({"gone.txt", "next.txt"}, Chosen.string());
  EXPECT_EQ(Lines(report), std::vector<std::string>{"gone.txt: gone.txt: No such file."});
  EXPECT_EQ(report.Completed, 1);
  EXPECT_EQ(ReadLocal(Chosen / "gone.txt"), "old");
  EXPECT_EQ(ReadLocal(Chosen / "next.txt"), "next");
  EXPECT_EQ(LocalTree(Chosen), (std::vector<std::string>{"gone.txt", "next.txt"}));
}

TEST_F(FtpBatch, UploadsTheNamedFiles) {
  WriteLocal(Chosen / "a.txt", "alpha");
  WriteLocal(Chosen / "b.txt", "beta");
  Connect(true);
  const TIdBatchReport report = Batch.UploadFiles(
      {(Chosen / "a.txt").string(), (Chosen / "missing.txt").string(), (Chosen / "b.txt").string()});
  EXPECT_EQ(report.Completed, 2);
  ASSERT_EQ(report.Problems.size(), 1u);
  EXPECT_EQ(report.Problems[0].Path, (Chosen / "missing.txt").string());
  EXPECT_EQ(report.Problems[0].Reason,
            "Cannot open file \"" + (Chosen / "missing.txt").string() + "\". No such file or directory");
  EXPECT_EQ(Server.File("/a.txt"), "alpha");
  EXPECT_EQ(Server.File("/b.txt"), "beta");
}

}  // namespace
