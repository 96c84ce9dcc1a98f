// The folder walks and the transfer queue over SFTP against a test sshd:
// the queue's own SSH sessions move files both ways and take only the host
// key that the browsing session accepted; a walk over a hostile server's
// names writes nothing outside the chosen folder.
#include "IdFTPBatch.h"
#include "IdSFTP.h"
#include "IdTransferQueue.h"
#include "LocalFileBytes.h"
#include "SftpLogIn.h"
#include "SshdServer.h"
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A fresh directory under /tmp for one test, removed with all it holds when the object goes out of
// scope. It must be declared before whatever still writes into it, because locals are destroyed in
// reverse order.
struct TLocalFolder {
  TLocalFolder() {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable array.
    char name[] = "/tmp/vondrel-sftp-queue-XXXXXX";
    if (::mkdtemp(name)) Path = name;
  }
  ~TLocalFolder() { fs::remove_all(Path); }
  fs::path Path;
};

// The modification time in whole seconds, or -1 when stat fails, for example on a path that does
// not exist.
time_t Seconds(const std::string& APath) {
  struct stat status {};
  return ::stat(APath.c_str(), &status) == 0 ? status.st_mtim.tv_sec : -1;
}

void LogIn(TIdSFTP& ASftp, const TSshdServer& AServer) {
  PrepareSftp(ASftp, AServer);
  ASftp.Connect();
}

}  // namespace

// Each file goes down into the local folder and then from there up to a second server folder, so
// one local copy proves both directions.
TEST(SftpQueueRealServer, MovesFilesBothWaysOnSessionsOfItsOwn) {
  TSshdServer server;
  TLocalFolder local;
  constexpr int KFiles = 12;
  // The root is resolved to its canonical absolute path, so the items' remote paths do not hang on
  // any session's current folder.
  const std::string root = fs::canonical(server.RootDir()).string();
  fs::create_directories(root + "/down");
  fs::create_directories(root + "/up");
  // Length and seed both differ per file: f0 has 70000 bytes and f11 has 70011, so two files mixed
  // up between sessions would show in the comparison.
  for (int i = 0; i < KFiles; ++i) server.PutFile("down/f" + std::to_string(i), Pattern(70000 + i, i));
  TIdSFTP browsing;
  LogIn(browsing, server);
  // Taken after the log-in, because the fingerprint to trust is that of the key the browsing
  // session has accepted.
  const TIdTransferSettings settings = TIdTransferSettings::Of(browsing);
  EXPECT_TRUE(settings.Sftp);
  EXPECT_EQ(settings.TrustedHostKey, server.HostKeyFingerprint());
  TIdTransferQueue queue(settings, 3);
  queue.KeepTimes = true;
  for (int i = 0; i < KFiles; ++i) {
    TIdQueueItem item;
    item.RemotePath = root + "/down/f" + std::to_string(i);
    item.LocalPath = (local.Path / ("f" + std::to_string(i))).string();
    queue.Add(item);
  }
  // The uploads read the files that the downloads write, so the downloads must have ended before
  // any upload is queued.
  queue.WaitUntilSettled();
  for (int i = 0; i < KFiles; ++i) {
    TIdQueueItem item;
    item.Direction = TIdQueueDirection::qdUpload;
    item.RemotePath = root + "/up/f" + std::to_string(i);
    item.LocalPath = (local.Path / ("f" + std::to_string(i))).string();
    queue.Add(item);
  }
  queue.WaitUntilSettled();
  // This loop would also pass on an empty list; the byte comparisons below prove that the
  // transfers took place.
  for (const TIdQueueItem& item : queue.Items()) EXPECT_EQ(item.State, TIdQueueState::qsDone) << item.Error;
  for (int i = 0; i < KFiles; ++i) {
    EXPECT_EQ(ReadLocal(local.Path / ("f" + std::to_string(i))), Pattern(70000 + i, i)) << i;
    EXPECT_EQ(server.GetFile("up/f" + std::to_string(i)), Pattern(70000 + i, i)) << i;
    // Times kept both ways, to the second (SFTP version 3 keeps seconds).
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(Seconds((local.Path / name).string()), Seconds(root + "/down/" + name));
    EXPECT_EQ(Seconds(root + "/up/" + name), Seconds((local.Path / name).string()));
  }
}

TEST(SftpQueueRealServer, AWorkerTakesOnlyTheSessionsHostKey) {
  TSshdServer server;
  TLocalFolder local;
  server.PutFile("a", Pattern(1000, 1));
  TIdSFTP browsing;
  LogIn(browsing, server);
  TIdTransferSettings settings = TIdTransferSettings::Of(browsing);
  // The server's key changes after the session accepted it: no worker trusts the new one.
  server.RestartWithNewHostKey();
  // The browsing session has logged in already, so the test compares counts: an unchanged count
  // means the worker gave up before it tried to authenticate.
  const size_t before = server.AuthRequests().size();
  TIdTransferQueue queue(settings, 1);
  TIdQueueItem item;
  item.RemotePath = fs::canonical(server.RootDir()).string() + "/a";
  item.LocalPath = (local.Path / "a").string();
  queue.Add(item);
  queue.WaitUntilSettled();
  ASSERT_EQ(queue.Items().size(), 1u);
  EXPECT_EQ(queue.Items()[0].State, TIdQueueState::qsFailed);
  EXPECT_NE(queue.Items()[0].Error.find("not trusted"), std::string::npos) << queue.Items()[0].Error;
  EXPECT_EQ(server.AuthRequests().size(), before);
  EXPECT_FALSE(fs::exists(local.Path / "a"));
}

TEST(SftpQueueRealServer, AWorkerRefusesTheSessionsKeyOnceItIsRevoked) {
  TSshdServer server;
  TLocalFolder local;
  server.PutFile("a", Pattern(1000, 1));
  TIdSFTP browsing;
  LogIn(browsing, server);
  TIdTransferSettings settings = TIdTransferSettings::Of(browsing);
  // The file does not exist yet; the first fetch runs without it and the second finds the
  // revocation in it.
  settings.KnownHostsFile = (local.Path / "known_hosts").string();
  const std::string remote = fs::canonical(server.RootDir()).string() + "/a";
  // Each call makes a queue of its own, so the second fetch cannot go over a connection opened
  // before the revocation. The item is returned by value and outlives the queue.
  const auto fetch = [&](const std::string& AName) {
    TIdTransferQueue queue(settings, 1);
    TIdQueueItem item;
    item.RemotePath = remote;
    item.LocalPath = (local.Path / AName).string();
    queue.Add(item);
    queue.WaitUntilSettled();
    return queue.Items().at(0);
  };
  // Not named in the file: the session's key is enough.
  EXPECT_EQ(fetch("first").State, TIdQueueState::qsDone);
  // Revoked while the session was open.
  {
    // The inner block closes the stream, which writes the line out before the next worker reads
    // the file.
    std::ofstream file(settings.KnownHostsFile);
    file << "@revoked " << server.KnownHostsLine() << "\n";
  }
  fs::permissions(settings.KnownHostsFile, fs::perms::owner_read | fs::perms::owner_write);
  const size_t before = server.AuthRequests().size();
  const TIdQueueItem refused = fetch("second");
  EXPECT_EQ(refused.State, TIdQueueState::qsFailed);
  EXPECT_NE(refused.Error.find("not trusted"), std::string::npos) << refused.Error;
  EXPECT_EQ(server.AuthRequests().size(), before);
  EXPECT_FALSE(fs::exists(local.Path / "second"));
}

TEST(SftpQueueRealServer, AWalkOverHostileNamesWritesOnlyInsideTheChosenFolder) {
  TSshdServer server(TSshdOptions().WithHostileSftp("names"));
  TLocalFolder local;
  server.PutFile("plain.txt", "plain");
  fs::create_directories(local.Path / "chosen");
  TIdSFTP sftp;
  LogIn(sftp, server);
  TIdFTPBatch batch(sftp);
  const TIdBatchReport report = batch.DownloadFolder(fs::canonical(server.RootDir()).string(),
                                                     (local.Path / "chosen").string());
  // An ordinary file among the hostile names still arrives, so a refused name does not end the
  // walk.
  EXPECT_EQ(ReadLocal(local.Path / "chosen" / "plain.txt"), "plain");
  EXPECT_FALSE(report.Problems.empty());
  for (const TIdBatchProblem& problem : report.Problems)
    EXPECT_FALSE(problem.Reason.empty()) << problem.Path;
  // Only the chosen folder got anything.
  std::vector<std::string> outside;
  // Looks one level above the chosen folder, where a name such as "../x" would have landed.
  for (const auto& entry : fs::directory_iterator(local.Path)) outside.push_back(entry.path().filename().string());
  EXPECT_EQ(outside, std::vector<std::string>{"chosen"});
  // The cast matters where char is signed: byte C3 would read as -61 and fail the comparison,
  // though it is no control character.
  for (const auto& entry : fs::recursive_directory_iterator(local.Path / "chosen"))
    for (char c : entry.path().filename().string()) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << entry.path();
}
