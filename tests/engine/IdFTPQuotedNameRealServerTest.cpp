// Folders whose names hold a double quote, against a real server (pyftpdlib,
// which doubles the quote in its 257 replies): a folder walk, a walk whose
// files go through the transfer queue both ways, and recursive modes all
// work under the folder's own name, never in the folder that its name cut
// short would name ("/x" for "/x\"y").
#include "IdFTP.h"
#include "IdFTPBatch.h"
#include "IdTransferQueue.h"
#include "LocalFileBytes.h"
#include "PyFtpdServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& APath, const std::string& ABytes) {
  fs::create_directories(APath.parent_path());
  std::ofstream(APath, std::ios::binary) << ABytes;
}

uint32_t ModeOf(const fs::path& APath) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return 0xFFFF;
  return static_cast<uint32_t>(info.st_mode & 07777);
}

class FtpQuotedNameRealServer : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Server = std::make_unique<TPyFtpdServer>(); }
  static void TearDownTestSuite() { Server.reset(); }

  void SetUp() override {
    char name[] = "/tmp/vondrel-quoted-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
    // Each test has a folder of its own; "x" is what a cut name would reach.
    Top = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    WriteFile(Remote("x/f.txt"), "outside");
    WriteFile(Remote("x\"y/f.txt"), "inside");
    WriteFile(Remote("x\"y/sub/g.txt"), "deeper");
    fs::permissions(Remote("x/f.txt"), fs::perms(0644));
    Ftp.Host = "127.0.0.1";
    Ftp.Port = Server->Port();
    Ftp.Username = Server->User();
    Ftp.Password = Server->Password();
    Ftp.Passive = true;
    Ftp.ReadTimeout = 30000;
    Ftp.OpenSession(true, -1);
    Ftp.EnterDir("/" + Top);
  }
  void TearDown() override { fs::remove_all(Local); }

  // The test's folder on the server's disk, or a path below it.
  fs::path Remote(const std::string& APath) const { return fs::path(Server->RootDir()) / Top / APath; }
  std::string RemoteText(const std::string& APath) const { return ReadLocal(Remote(APath)); }

  static std::unique_ptr<TPyFtpdServer> Server;
  TIdFTP Ftp;
  TIdFTPBatch Batch{Ftp};
  fs::path Local;
  std::string Top;
};

std::unique_ptr<TPyFtpdServer> FtpQuotedNameRealServer::Server;

TEST_F(FtpQuotedNameRealServer, TheServerNamesTheFolderWholeInItsReply) {
  Ftp.EnterDir("x\"y");
  EXPECT_EQ(Ftp.CurrentDir(), "/" + Top + "/x\"y");
}

TEST_F(FtpQuotedNameRealServer, AFolderDownloadWalksTheFolderItself) {
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "through the queue" : "on the session");
    const fs::path copy = Local / (queued ? "queued" : "session");
    std::unique_ptr<TIdTransferQueue> queue;
    if (queued) {
      queue = std::make_unique<TIdTransferQueue>(Server->TransferSettings(), 2);
      Batch.OnHandOver = [&](const TIdBatchHandOver& AFile) {
        queue->Add(TIdTransferQueue::ItemOf(AFile, TIdQueueDirection::qdDownload));
      };
    }
    const TIdBatchReport report = Batch.DownloadFolder("x\"y", copy.string());
    if (queue) queue->WaitUntilSettled();
    EXPECT_TRUE(report.Problems.empty()) << report.Problems.front().Path << ": " << report.Problems.front().Reason;
    EXPECT_EQ(report.Completed, 2);
    EXPECT_EQ(ReadLocal(copy / "f.txt"), "inside");
    EXPECT_EQ(ReadLocal(copy / "sub/g.txt"), "deeper");
  }
}

TEST_F(FtpQuotedNameRealServer, AQueuedUploadGoesIntoTheFolderItself) {
  WriteFile(Local / "\"q/f.txt", "uploaded");
  WriteFile(Local / "\"q/sub/g.txt", "uploaded below");
  TIdTransferQueue queue(Server->TransferSettings(), 2);
  Batch.OnHandOver = [&](const TIdBatchHandOver& AFile) {
    queue.Add(TIdTransferQueue::ItemOf(AFile, TIdQueueDirection::qdUpload));
  };
  const TIdBatchReport report = Batch.UploadFolder((Local / "\"q").string(), "x");
  queue.WaitUntilSettled();
  EXPECT_TRUE(report.Problems.empty());
  for (const TIdQueueItem& item : queue.Items()) EXPECT_EQ(item.State, TIdQueueState::qsDone) << item.Error;
  EXPECT_EQ(RemoteText("x/\"q/f.txt"), "uploaded");
  EXPECT_EQ(RemoteText("x/\"q/sub/g.txt"), "uploaded below");
  EXPECT_EQ(RemoteText("x/f.txt"), "outside");
  EXPECT_FALSE(fs::exists(Remote("x/g.txt")));
}

TEST_F(FtpQuotedNameRealServer, RecursiveModesChangeTheFolderItself) {
  const TIdBatchReport report = Batch.ChangeModeTree("x\"y", 0600, 0700);
  EXPECT_TRUE(report.Problems.empty());
  EXPECT_EQ(report.Completed, 4);
  EXPECT_EQ(ModeOf(Remote("x\"y/f.txt")), 0600u);
  EXPECT_EQ(ModeOf(Remote("x\"y/sub/g.txt")), 0600u);
  EXPECT_EQ(ModeOf(Remote("x\"y/sub")), 0700u);
  EXPECT_EQ(ModeOf(Remote("x\"y")), 0700u);
  EXPECT_EQ(ModeOf(Remote("x/f.txt")), 0644u);
  EXPECT_EQ(Ftp.CurrentDir(), "/" + Top);
}

}  // namespace
