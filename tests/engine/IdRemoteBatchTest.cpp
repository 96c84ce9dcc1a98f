// The folder walks over a remote file system that is not FTP: the in-memory
// one of the tests (TMemoryRemote), which answers as an SFTP server does.
// A tree comes down whole with its times, and a link, whether inside the
// folder or chosen as the folder, is never followed by any walk.
#include "IdFTPBatch.h"
#include "MemoryRemote.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 2021-06-15 10:20:30 UTC and 2019-02-03 04:05:06 UTC.
constexpr int64_t KOldTime = 1623752430;
constexpr int64_t KOlderTime = 1549166706;

std::vector<std::string> Lines(const TIdBatchReport& AReport) {
  std::vector<std::string> lines;
  for (const TIdBatchProblem& problem : AReport.Problems) lines.push_back(problem.Path + ": " + problem.Reason);
  return lines;
}

std::string LocalFile(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t LocalTime(const fs::path& APath) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

class RemoteBatch : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vondrel-remote-batch-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
  }
  void TearDown() override { fs::remove_all(Local); }

  TMemoryRemote Remote;
  fs::path Local;
};

TEST_F(RemoteBatch, DownloadsATreeWithItsTimesAndContinuesAPartOfIt) {
  Remote.AddFile("/pub/top/a.txt", "alpha", KOldTime);
  Remote.AddFile("/pub/top/sub/b.txt", "bravo charlie", KOlderTime);
  Remote.AddFile("/pub/top/sub/deeper/c.txt", "");
  Remote.AddFolder("/pub/top/empty");
  Remote.EnterDir("/pub");
  fs::create_directories(Local / "copy/sub");
  std::ofstream(Local / "copy/sub/b.txt", std::ios::binary) << "bravo";
  TIdFTPBatch batch(Remote);
  batch.KeepTimes = true;
  std::vector<TIdExistingFile> asked;
  batch.OnExisting = [&](const TIdExistingFile& AFile) {
    asked.push_back(AFile);
    return TIdExistingAction::eaResume;
  };

  const TIdBatchReport report = batch.DownloadFolder("top", (Local / "copy").string());

  EXPECT_EQ(Lines(report), std::vector<std::string>{});
  EXPECT_EQ(report.Completed, 3);
  EXPECT_EQ(LocalFile(Local / "copy/a.txt"), "alpha");
  EXPECT_EQ(LocalFile(Local / "copy/sub/b.txt"), "bravo charlie");
  EXPECT_EQ(LocalFile(Local / "copy/sub/deeper/c.txt"), "");
  EXPECT_TRUE(fs::is_directory(Local / "copy/empty"));
  EXPECT_EQ(LocalTime(Local / "copy/a.txt"), KOldTime);
  EXPECT_EQ(LocalTime(Local / "copy/sub/b.txt"), KOlderTime);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].RemotePath, "sub/b.txt");
  EXPECT_TRUE(asked[0].CanResume);
  // The listings gave the times: no file was asked for its own.
  for (const std::string& request : Remote.Requests()) EXPECT_NE(request.rfind("STAT ", 0), 0u) << request;
  EXPECT_EQ(Remote.CurrentDir(), "/pub");
}

// A folder "top" holds a link to the folder "/outside" and, one level down,
// one to a file in it; "/outside" is never listed, read, changed or removed.
TEST_F(RemoteBatch, NoWalkFollowsALink) {
  struct TCase {
    std::string Name;
    std::function<TIdBatchReport(TIdFTPBatch&, const fs::path&)> Walk;
    std::vector<std::string> Problems;
    int Completed = 0;
    // What is left of "/top" afterwards.
    bool TopLeft = true;
  };
  const std::string link = "A link; links are not followed.";
  const std::vector<TCase> cases = {
      {"download",
       [](TIdFTPBatch& ABatch, const fs::path& ALocal) { return ABatch.DownloadFolder("/top", ALocal); },
       {"out: " + link, "sub/flink: " + link},
       1},
      {"delete", [](TIdFTPBatch& ABatch, const fs::path&) { return ABatch.DeleteFolder("/top"); }, {}, 5, false},
      {"modes",
       [](TIdFTPBatch& ABatch, const fs::path&) { return ABatch.ChangeModeTree("/top", 0600, 0700); },
       {"sub/flink: " + link, "out: " + link},
       3},
      {"download of a link",
       [](TIdFTPBatch& ABatch, const fs::path& ALocal) { return ABatch.DownloadFolder("/top/out", ALocal); },
       {"/top/out: A link; links are not followed; nothing was downloaded."}},
      {"deletion of a link",
       [](TIdFTPBatch& ABatch, const fs::path&) { return ABatch.DeleteFolder("top/out"); },
       {"top/out: A link; links are not followed; nothing was done.", "top/out: Nothing was deleted."}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryRemote remote;
    remote.AddFile("/outside/secret.txt", "secret");
    remote.AddFile("/outside/deep/more.txt", "more");
    remote.AddFile("/top/v.txt", "v");
    remote.AddLink("/top/out", "/outside");
    remote.AddLink("/top/sub/flink", "../outside/secret.txt");
    TIdFTPBatch batch(remote);
    const fs::path local = Local / c.Name;

    const TIdBatchReport report = c.Walk(batch, local);

    EXPECT_EQ(Lines(report), c.Problems);
    EXPECT_EQ(report.Completed, c.Completed);
    EXPECT_EQ(remote.RequestsAt("/outside"), std::vector<std::string>{});
    EXPECT_EQ(remote.File("/outside/secret.txt"), "secret");
    EXPECT_EQ(remote.Mode("/outside/secret.txt"), 0644u);
    EXPECT_EQ(remote.Mode("/outside"), 0755u);
    EXPECT_TRUE(remote.Exists("/outside/deep/more.txt"));
    EXPECT_EQ(remote.Exists("/top"), c.TopLeft);
    EXPECT_FALSE(fs::exists(fs::symlink_status(local / "out")));
    EXPECT_FALSE(fs::exists(local / "sub/flink"));
    EXPECT_EQ(remote.CurrentDir(), "/");
  }
}

}  // namespace
