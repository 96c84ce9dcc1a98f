// Folder downloads and uploads and a resumed download through TIdFTPBatch
// against a real FTP server (pyftpdlib on a loopback port), in active and
// passive mode, byte for byte.
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "LocalFileBytes.h"
#include "PyFtpdServer.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The parent folders come first because an ofstream does not create them. The temporary stream
// closes at the end of its statement, so the bytes can be read back right after the call.
void WriteLocal(const fs::path& APath, const std::string& ABytes) {
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << ABytes;
}

// Each file of the tree, relative to its root, and its size.
const std::vector<std::pair<std::string, size_t>> KTree = {
    {"a.bin", 100000}, {"empty.bin", 0}, {"sub/b.bin", 32769}, {"sub/deeper/c.bin", 1}, {"other/d.bin", 70000}};

// Every file and folder below ARoot, relative, folders ending in "/".
std::vector<std::string> Entries(const fs::path& ARoot) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(ARoot))
    entries.push_back(entry.path().lexically_relative(ARoot).string() + (entry.is_directory() ? "/" : ""));
  // The directory iterator promises no order, so two trees can be compared with == only once
  // sorted.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The parameter is the transfer mode: false is active, true is passive. One server serves the
// whole suite and keeps its files between tests, while each test gets a fresh engine, batch and
// local folder.
class FtpBatchRealServer : public ::testing::TestWithParam<bool> {
protected:
  static void SetUpTestSuite() { Server = std::make_unique<TPyFtpdServer>(); }
  static void TearDownTestSuite() { Server.reset(); }

  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/vondrel-batch-real-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
    Ftp.Host = "127.0.0.1";
    Ftp.Port = Server->Port();
    Ftp.Username = Server->User();
    Ftp.Password = Server->Password();
    Ftp.Passive = GetParam();
    Ftp.ReadTimeout = 30000;
    Ftp.OpenSession(true, -1);
  }
  void TearDown() override { fs::remove_all(Local); }

  // A name of this test's own, so the modes never share files.
  std::string Name(const std::string& ABase) const { return (GetParam() ? "passive-" : "active-") + ABase; }

  static std::unique_ptr<TPyFtpdServer> Server;
  TIdFTP Ftp;
  // Members are built in the order of declaration, so Ftp has to stay above the batch that is
  // constructed from it.
  TIdFTPBatch Batch{Ftp};
  fs::path Local;
};

std::unique_ptr<TPyFtpdServer> FtpBatchRealServer::Server;

INSTANTIATE_TEST_SUITE_P(Modes, FtpBatchRealServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Passive" : "Active"; });

TEST_P(FtpBatchRealServer, DownloadsAFolderByteForByte) {
  const std::string folder = Name("down");
  unsigned seed = 1;
  for (const auto& [path, size] : KTree) {
    fs::create_directories((fs::path(Server->RootDir()) / folder / path).parent_path());
    Server->PutFile(folder + "/" + path, Pattern(size, seed++));
  }
  // An empty folder transfers no file, so Completed stays at the five files of KTree, yet
  // "hollow/" has to turn up in the comparison of Entries.
  fs::create_directories(fs::path(Server->RootDir()) / folder / "hollow");
  const TIdBatchReport report = Batch.DownloadFolder(folder, (Local / "copy").string());
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_EQ(report.Completed, static_cast<int>(KTree.size()));
  EXPECT_EQ(Entries(Local / "copy"), Entries(fs::path(Server->RootDir()) / folder));
  // EXPECT_TRUE around == keeps a mismatch from printing up to 100000 binary bytes; the path alone
  // names the file.
  for (const auto& [path, size] : KTree)
    EXPECT_TRUE(ReadLocal(Local / "copy" / path) == Server->GetFile(folder + "/" + path)) << path;
  EXPECT_EQ(Ftp.CurrentDir(), "/");
}

TEST_P(FtpBatchRealServer, UploadsAFolderByteForByte) {
  const fs::path tree = Local / Name("up");
  unsigned seed = 11;
  for (const auto& [path, size] : KTree) WriteLocal(tree / path, Pattern(size, seed++));
  fs::create_directories(tree / "hollow");
  Ftp.MakeRemoteDir(Name("target"));
  const TIdBatchReport report = Batch.UploadFolder(tree.string(), Name("target"));
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_EQ(report.Completed, static_cast<int>(KTree.size()));
  // UploadFolder puts a folder named after the local one inside the target, so the files are
  // looked for under both names.
  const fs::path uploaded = fs::path(Server->RootDir()) / Name("target") / Name("up");
  EXPECT_EQ(Entries(uploaded), Entries(tree));
  for (const auto& [path, size] : KTree) EXPECT_TRUE(ReadLocal(uploaded / path) == ReadLocal(tree / path)) << path;
  EXPECT_EQ(Ftp.CurrentDir(), "/");
  // Again into the folders that are there now: the files are replaced.
  WriteLocal(tree / "sub/b.bin", "changed");
  EXPECT_TRUE(Batch.UploadFolder(tree.string(), Name("target")).Problems.empty());
  EXPECT_EQ(ReadLocal(uploaded / "sub/b.bin"), "changed");
}

TEST_P(FtpBatchRealServer, ResumesAnInterruptedDownloadByteForByte) {
  const std::string name = Name("resume.bin");
  const std::string bytes = Pattern(300000, 5);
  Server->PutFile(name, bytes);
  // The local part is the first 123457 of 300000 bytes, which leaves 176543 to fetch. A restart at
  // another offset would shift or repeat bytes and fail the comparison with the whole pattern.
  WriteLocal(Local / name, bytes.substr(0, 123457));
  // Starting at false makes the check below fail also when the handler is not called at all.
  bool offered = false;
  Batch.OnExisting = [&](const TIdExistingFile& AFile) {
    offered = AFile.CanResume;
    return TIdExistingAction::eaResume;
  };
  const TIdBatchReport report = Batch.DownloadFiles({name}, Local.string());
  EXPECT_TRUE(offered);
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_TRUE(ReadLocal(Local / name) == bytes);
}

}  // namespace
