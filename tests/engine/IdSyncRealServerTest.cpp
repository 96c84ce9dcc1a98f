// Synchronizing folders against real servers: pyftpdlib (MLSD, MFMT),
// vsftpd (FTP over TLS, LIST only, no MFMT) and OpenSSH's SFTP server. The
// plan of a tree of cases is what the rules say; after a run through the
// queue the two trees are equal and a second plan is empty, both ways; a
// run that fails in the middle leaves a plan that a second run completes;
// links on either side are left alone and nothing outside the two folders
// changes.
#include "IdFTP.h"
#include "IdFTPRemote.h"
#include "IdSFTP.h"
#include "IdSyncPlanner.h"
#include "IdSyncRunner.h"
#include "IdTransferQueue.h"
#include "PyFtpdServer.h"
#include "SftpLogIn.h"
#include "SshdServer.h"
#include "SyncTestSides.h"
#include "TestBytes.h"
#include "TestCertificates.h"
#include "VsftpdServer.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Runs the sync planner and runner against live servers, with the same cases for each server kind.
// SetUp starts the kind's server on first use, names a site folder for the test and opens Session.
// A test then builds both trees straight on disk, calls HandOverToServer, takes a plan and carries
// it out, and compares the trees on disk again, so the session under test is not its own witness.
// The servers are shared between tests; the numbered site folder keeps one test's files away from
// another's.
constexpr int64_t KTime = 1700000000;

// The values double as indexes into the names in ServerName, so a new kind has to go to the same
// position there, and into the instantiation to be run at all.
enum TServerKind { skPyFtpd, skVsftpd, skSftp };

// An FTP session that owns its engine.
struct TFtpEngine {
  TIdFTP Ftp;
};
// TFtpEngine has to be the first base: bases are constructed in the order listed, so Ftp exists
// before TIdFTPRemote gets its reference and is destroyed after it. As a member of this class it
// would be constructed too late.
class TOwnedFtpRemote : private TFtpEngine, public TIdFTPRemote {
public:
  TOwnedFtpRemote() : TIdFTPRemote(Ftp) {}
  TIdFTP& Engine() { return Ftp; }
};

// The servers, started once for the whole suite.
struct TServers {
  // Has to stay the first member: Files is issued from it during construction, and as members are
  // destroyed in reverse order it outlives the servers.
  TTestCertificates Certs;
  TTestCertificates::TFiles Files = Certs.Issue("server", {});
  // The three servers stay null until a test of their kind asks for one, so a run filtered to one
  // kind starts no other server.
  std::unique_ptr<TPyFtpdServer> PyFtpd;
  std::unique_ptr<TVsftpdServer> Vsftpd;
  std::unique_ptr<TSshdServer> Sshd;
};

// gtest builds a new object for each test, so Session, Local and Outside are new each time; only
// the static Servers lasts from SetUpTestSuite to TearDownTestSuite.
class SyncRealServer : public ::testing::TestWithParam<TServerKind> {
protected:
  static void SetUpTestSuite() { Servers = std::make_unique<TServers>(); }
  static void TearDownTestSuite() { Servers.reset(); }

  void SetUp() override {
    // One count for all kinds: the first test gets site1, the next site2, and a skipped test uses
    // up a number too.
    static int count = 0;
    const std::string name = "site" + std::to_string(++count);
    switch (GetParam()) {
    case skPyFtpd:
      if (!Servers->PyFtpd) Servers->PyFtpd = std::make_unique<TPyFtpdServer>();
      ServerRoot = Servers->PyFtpd->RootDir();
      RemoteRoot = "/" + name;
      break;
    case skVsftpd:
      // The skip returns from SetUp with Session still null; gtest then leaves out the test body,
      // so nothing dereferences it.
      if (!TVsftpdServer::Available()) GTEST_SKIP() << "vsftpd needs root and an ftp user here";
      if (!Servers->Vsftpd)
        Servers->Vsftpd = std::make_unique<TVsftpdServer>(Servers->Files.Certificate, Servers->Files.Key, false);
      ServerRoot = Servers->Vsftpd->RootDir();
      RemoteRoot = "/upload/" + name;
      break;
    case skSftp:
      if (!Servers->Sshd) Servers->Sshd = std::make_unique<TSshdServer>();
      // The SFTP paths used here are real paths of the server's file system, so RemoteRoot
      // contains ServerRoot. Resolving links in it first keeps them out of the path that is
      // synchronized.
      ServerRoot = fs::canonical(Servers->Sshd->RootDir()).string();
      RemoteRoot = ServerRoot + "/" + name;
      break;
    }
    Session = Open();
  }

  // The site's folder in the server's own file system.
  std::string SiteDir() const {
    // With FTP the remote path starts at the server's root, so a root of /srv/x and /site3 give
    // /srv/x/site3; with SFTP the remote path is already the one on disk.
    return GetParam() == skSftp ? RemoteRoot : ServerRoot + RemoteRoot;
  }

  // Makes a further logged-in session of the kind under test, for Session itself and for the
  // planner's extra connections. SetUp has to have started the server before.
  std::unique_ptr<TIdRemoteFileSystem> Open() const {
    if (GetParam() == skSftp) {
      auto sftp = std::make_unique<TIdSFTP>();
      PrepareSftp(*sftp, *Servers->Sshd);
      sftp->Connect();
      return sftp;
    }
    auto remote = std::make_unique<TOwnedFtpRemote>();
    TIdFTP& ftp = remote->Engine();
    ftp.Host = "127.0.0.1";
    ftp.Passive = true;
    ftp.ReadTimeout = 30000;
    if (GetParam() == skPyFtpd) {
      ftp.Port = Servers->PyFtpd->Port();
      ftp.Username = Servers->PyFtpd->User();
      ftp.Password = Servers->PyFtpd->Password();
    } else {
      ftp.Port = Servers->Vsftpd->Port();
      ftp.Username = "anonymous";
      ftp.UseTLS = utUseRequireTLS;
      // The server's certificate was issued by Certs, so the client gets the file of the same
      // authority to check it against.
      ftp.CAFile = Servers->Certs.CAFile();
    }
    ftp.OpenSession(true, -1);
    return remote;
  }

  // Takes the queue's settings from the open Session, so the transfers go to the server that the
  // plan was made from. The reference casts throw std::bad_cast if Session does not match the
  // parameter.
  TIdTransferSettings Settings() const {
    if (GetParam() == skSftp) return TIdTransferSettings::Of(dynamic_cast<const TIdSFTP&>(*Session));
    return TIdTransferSettings::Of(dynamic_cast<TOwnedFtpRemote&>(*Session).Engine());
  }

  // What the server holds, as vsftpd's anonymous user would have made it.
  void ServerFile(const std::string& APath, const std::string& AContent, int64_t AModified = KTime) {
    // Written past the server, directly on disk, so the file belongs to the user who runs the test
    // until HandOverToServer is called.
    PutLocalFile(SiteDir() + "/" + APath, AContent, AModified);
  }
  // Call it after the last change to the server's tree and before the plan; what is written later
  // keeps its owner. A missing site folder is fine and changes nothing. A failed ASSERT ends only
  // this helper, not the test that called it.
  void HandOverToServer() {
    if (GetParam() != skVsftpd || !fs::exists(SiteDir())) return;
    const passwd* ftp = ::getpwnam("ftp");
    // The iterator does not descend into linked folders, and lchown changes a link rather than its
    // target. Both matter: with a link to /etc in the tree, following it would change the owner of
    // system files.
    for (const auto& entry : fs::recursive_directory_iterator(SiteDir()))
      ASSERT_EQ(::lchown(entry.path().c_str(), ftp->pw_uid, ftp->pw_gid), 0);
    // The iterator does not yield the folder it starts from, so that one is handed over
    // separately.
    ASSERT_EQ(::chown(SiteDir().c_str(), ftp->pw_uid, ftp->pw_gid), 0);
  }

  // Looks at both sides afresh on each call, so a plan taken after a run shows what that run left
  // to do.
  TIdSyncPlan Plan(const TIdSyncOptions& AOptions) {
    TIdSyncPlanner planner(AOptions);
    planner.Connections = 3;
    planner.OpenConnection = [this](const auto&) { return Open(); };
    return planner.Plan(*Session, RemoteRoot, Local.Path);
  }

  // Returns the runner's own verdict and treats failures apart from it: without AFailed each one
  // fails the test, with it their paths are collected for a test that expects them.
  bool Run(const TIdSyncOptions& AOptions, const TIdSyncPlan& APlan, std::vector<std::string>* AFailed = nullptr) {
    TIdTransferQueue queue(Settings(), 3);
    queue.KeepTimes = true;
    TIdSyncRunner runner(AOptions, *Session, RemoteRoot, Local.Path);
    const bool done = runner.Run(APlan, queue);
    for (const auto& failure : runner.Failures()) {
      if (AFailed)
        AFailed->push_back(failure.Step.Path);
      else
        ADD_FAILURE() << failure.Step.Path << ": " << failure.Error;
    }
    return done;
  }

  // The tree of files and folders below ARoot, links left out.
  static std::vector<std::string> Tree(const std::string& ARoot) {
    // The two sides hold different links on purpose, and neither may be carried over, so trees can
    // be equal only without them. The lines carry names and contents but no times.
    std::vector<std::string> tree = LocalTree(ARoot);
    std::erase_if(tree, [](const std::string& ALine) { return ALine.find(" -> ") != std::string::npos; });
    return tree;
  }

  static std::unique_ptr<TServers> Servers;
  std::string ServerRoot;
  std::string RemoteRoot;
  std::unique_ptr<TIdRemoteFileSystem> Session;
  TSyncLocalFolder Local;
  // Lies beyond both synchronized folders. Tests point links at it and check afterwards that its
  // content is the same.
  TSyncLocalFolder Outside;
};

std::unique_ptr<TServers> SyncRealServer::Servers;

// Gives the last part of the test's name: skSftp has the value 2 and yields names[2], "Sftp".
std::string ServerName(const ::testing::TestParamInfo<TServerKind>& AInfo) {
  const char* names[] = {"PyFtpd", "Vsftpd", "Sftp"};
  return names[AInfo.param];
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncRealServer, ::testing::Values(skPyFtpd, skVsftpd, skSftp), ServerName);

TEST_P(SyncRealServer, DownloadsUntilBothTreesAreEqualAndASecondPlanIsEmpty) {
  ServerFile("a.txt", "alpha");
  // 24 bytes against 5 in the local copy, with the same time on both sides, so the time alone
  // would not reveal the change.
  ServerFile("changed.txt", "the server's longer text");
  // Content and time are the same on both sides, so the plan must not mention this file.
  ServerFile("same.txt", "same");
  ServerFile("q\"uote.txt", "quote");
  // The literal is split because a hex escape takes in every hex digit that follows, and the e
  // would be read as part of \x9f.
  ServerFile("gr\xc3\xbc\xc3\x9f" "e.txt", "utf-8");
  ServerFile("sub/big.bin", Pattern(200000, 7));
  // A name that a server could read as a pattern, beside one it would match.
  ServerFile("s*/in-star.txt", "star");
  ServerFile("skip.tmp", "excluded");
  // No file's copy could bring this folder along, so it arrives only through a folder step of its
  // own.
  fs::create_directories(SiteDir() + "/empty");
  // Following this link would pull a system folder into the plan, which the exact list of lines
  // below would show.
  fs::create_symlink("/etc", SiteDir() + "/server-link");
  PutLocalFile(Local.Path + "/changed.txt", "short", KTime);
  PutLocalFile(Local.Path + "/same.txt", "same", KTime);
  PutLocalFile(Local.Path + "/stale/old.txt", "old", KTime);
  PutLocalFile(Outside.Path + "/keep.txt", "outside", KTime);
  // With deletes on, a planner that followed this link would take keep.txt for a surplus file.
  fs::create_directory_symlink(Outside.Path, Local.Path + "/local-link");
  HandOverToServer();

  TIdSyncOptions options;
  options.Delete = true;
  options.Excludes = {"*.tmp"};
  const TIdSyncPlan plan = Plan(options);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{
                                 "copy a.txt", "update changed.txt", "copy gr\xc3\xbc\xc3\x9f" "e.txt",
                                 "copy q\"uote.txt", "copy s*/in-star.txt", "copy sub/big.bin",
                                 "delete stale/old.txt", "delete stale/", "folder empty", "folder s*", "folder sub",
                                 "remark local-link", "remark server-link"}));
  ASSERT_TRUE(Run(options, plan));
  std::vector<std::string> expected = Tree(SiteDir());
  // The exclude holds back skip.tmp, so it is the one line in which the server's tree may differ.
  std::erase(expected, "skip.tmp = excluded");
  EXPECT_EQ(Tree(Local.Path), expected);
  EXPECT_EQ(LocalTree(Outside.Path), std::vector<std::string>{"keep.txt = outside"});
  const TIdSyncPlan again = Plan(options);
  // The links are still there, so their remarks come again; a copy, update, delete or folder line
  // would mean that the first run had not finished the job.
  EXPECT_EQ(PlanLines(again), (std::vector<std::string>{"remark local-link", "remark server-link"}));
}

TEST_P(SyncRealServer, UploadsUntilBothTreesAreEqualAndASecondPlanIsEmpty) {
  PutLocalFile(Local.Path + "/a.txt", "alpha", KTime);
  PutLocalFile(Local.Path + "/changed.txt", "the local longer text", KTime);
  PutLocalFile(Local.Path + "/q\"uote.txt", "quote", KTime);
  PutLocalFile(Local.Path + "/gr\xc3\xbc\xc3\x9f" "e.txt", "utf-8", KTime);
  PutLocalFile(Local.Path + "/sub/big.bin", Pattern(200000, 9), KTime);
  fs::create_directories(Local.Path + "/empty");
  fs::create_directory_symlink(Outside.Path, Local.Path + "/local-link");
  ServerFile("changed.txt", "short");
  ServerFile("stale/old.txt", "old");
  PutLocalFile(Outside.Path + "/keep.txt", "outside", KTime);
  // Here the server's link leads to Outside as well, so a delete or an upload that went through it
  // would show in that folder.
  fs::create_directory_symlink(Outside.Path, SiteDir() + "/server-link");
  HandOverToServer();

  TIdSyncOptions options;
  // Has to be set: the default direction is the download that the test above relies on.
  options.Direction = TIdSyncDirection::sdUpload;
  options.Delete = true;
  const TIdSyncPlan plan = Plan(options);
  EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{
                                 "copy a.txt", "update changed.txt", "copy gr\xc3\xbc\xc3\x9f" "e.txt",
                                 "copy q\"uote.txt", "copy sub/big.bin", "delete stale/old.txt", "delete stale/",
                                 "folder empty", "folder sub", "remark local-link", "remark server-link"}));
  ASSERT_TRUE(Run(options, plan));
  EXPECT_EQ(Tree(SiteDir()), Tree(Local.Path));
  EXPECT_EQ(LocalTree(Outside.Path), std::vector<std::string>{"keep.txt = outside"});
  const TIdSyncPlan again = Plan(options);
  EXPECT_EQ(PlanLines(again), (std::vector<std::string>{"remark local-link", "remark server-link"}));
  // Both sides of the comparison are true for pyftpdlib and SFTP and false for vsftpd, so the text
  // must be filled for vsftpd and empty for the others.
  EXPECT_EQ(again.Fallback.empty(), GetParam() != skVsftpd) << again.Fallback;
}

TEST_P(SyncRealServer, ARunThatFailsInTheMiddleIsCompletedByASecondOne) {
  for (const TIdSyncDirection direction : {TIdSyncDirection::sdDownload, TIdSyncDirection::sdUpload}) {
    const bool download = direction == TIdSyncDirection::sdDownload;
    const std::string source = download ? SiteDir() : Local.Path;
    const std::string target = download ? Local.Path : SiteDir();
    fs::remove_all(Local.Path + "/");
    fs::create_directories(Local.Path);
    // Both directions share one site folder, so each pass clears it. PutLocalFile makes it again
    // when it is the source, create_directories when it is the target.
    fs::remove_all(SiteDir());
    // The sizes run from 5000 to 5005, so content that ended up under another file's name would
    // show in the comparison.
    for (int i = 0; i < 6; ++i) PutLocalFile(source + "/f" + std::to_string(i), Pattern(5000 + i, i), KTime);
    fs::create_directories(target);
    // Comes after the target was made, because on an upload that empty folder has to belong to the
    // ftp user too.
    HandOverToServer();
    TIdSyncOptions options;
    options.Direction = direction;
    const TIdSyncPlan plan = Plan(options);
    ASSERT_EQ(plan.Steps.size(), 6U);
    // The source loses a file between the plan and the run: its copy fails, the others go on.
    const std::string lost = source + "/f3";
    const std::string kept = source + "/f3.kept";
    fs::rename(lost, kept);
    std::vector<std::string> failed;
    EXPECT_FALSE(Run(options, plan, &failed));
    EXPECT_EQ(failed, std::vector<std::string>{"f3"});
    // Put back before the second plan, which would otherwise find f3.kept and offer that instead
    // of f3.
    fs::rename(kept, lost);
    const TIdSyncPlan second = Plan(options);
    EXPECT_EQ(PlanLines(second), std::vector<std::string>{"copy f3"});
    EXPECT_TRUE(Run(options, second));
    EXPECT_EQ(Tree(target), Tree(source));
    EXPECT_TRUE(Plan(options).Steps.empty());
  }
}

TEST_P(SyncRealServer, ACancelEndsTheRunAndCancelsWhatTheQueueHasNotDone) {
  // No number of finished files is assumed; the checks at the end start from what is found on
  // disk.
  constexpr int KFiles = 30;
  for (int i = 0; i < KFiles; ++i) ServerFile("f" + std::to_string(i), Pattern(200000, i));
  HandOverToServer();
  TIdSyncOptions options;
  const TIdSyncPlan plan = Plan(options);
  ASSERT_EQ(plan.Steps.size(), static_cast<size_t>(KFiles));
  // The test keeps its own queue and runner, because Run gives no access to OnStep, Cancel or the
  // queue's items.
  TIdTransferQueue queue(Settings(), 1);
  TIdSyncRunner runner(options, *Session, RemoteRoot, Local.Path);
  int told = 0;
  runner.OnStep = [&](const TIdSyncStep&, const std::string&) {
    // Only the first call cancels, from inside the callback while Run is still going; the later
    // calls are just counted.
    if (++told == 1) runner.Cancel();
  };
  EXPECT_FALSE(runner.Run(plan, queue));
  // Cancelled steps are told as well, so the count is 30 and not the number of finished files.
  EXPECT_EQ(told, KFiles);
  for (const auto& failure : runner.Failures()) EXPECT_EQ(failure.Error, "Transfer aborted") << failure.Step.Path;
  for (const TIdQueueItem& item : queue.Items())
    EXPECT_TRUE(item.State == TIdQueueState::qsDone || item.State == TIdQueueState::qsCancelled) << item.RemotePath;
  // What was done is in place, whole: a second plan holds exactly the rest.
  std::vector<std::string> rest;
  for (int i = 0; i < KFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (!fs::exists(Local.Path + "/" + name)) rest.push_back("copy " + name);
  }
  // The loop collects by number, but the plan's lines are in text order, where f10 comes before
  // f2.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(PlanLines(Plan(options)), rest);
  // A line is the name, " = " and the content. For f7 that is 2 + 3 + 200000 = 200005 characters,
  // and a file cut off halfway would be shorter.
  for (const std::string& line : Tree(Local.Path)) EXPECT_EQ(line.size(), line.find(" = ") + 3 + 200000) << line;
}

TEST_P(SyncRealServer, AMissingTargetFolderIsMadeWithItsParents) {
  for (const TIdSyncDirection direction : {TIdSyncDirection::sdDownload, TIdSyncDirection::sdUpload}) {
    const bool download = direction == TIdSyncDirection::sdDownload;
    // An upload leaves the site folder missing, so the runner has to make that one too, besides
    // new and deeper.
    fs::remove_all(SiteDir());
    fs::remove_all(Local.Path);
    const std::string source = download ? SiteDir() : Local.Path;
    PutLocalFile(source + "/a.txt", "alpha", KTime);
    PutLocalFile(source + "/sub/b.txt", "beta", KTime);
    HandOverToServer();
    // The target is two folders below one that exists.
    const std::string target = download ? Local.Path + "/new/deeper" : RemoteRoot + "/new/deeper";
    TIdSyncOptions options;
    options.Direction = direction;
    const std::string remote = download ? RemoteRoot : target;
    const std::string local = download ? target : Local.Path;
    // Made by hand because the Plan helper is tied to RemoteRoot and Local.Path. Without
    // OpenConnection the planner has just Session to work with.
    const TIdSyncPlan plan = TIdSyncPlanner(options).Plan(*Session, remote, local);
    EXPECT_TRUE(plan.NewTargetRoot);
    // The missing root is told by NewTargetRoot alone and gets no folder line; only sub, which
    // lies inside it, has one.
    EXPECT_EQ(PlanLines(plan), (std::vector<std::string>{"copy a.txt", "copy sub/b.txt", "folder sub"}));
    TIdTransferQueue queue(Settings(), 2);
    TIdSyncRunner runner(options, *Session, remote, local);
    EXPECT_TRUE(runner.Run(plan, queue));
    for (const auto& failure : runner.Failures()) ADD_FAILURE() << failure.Step.Path << ": " << failure.Error;
    // An upload's target is a remote path, so it is turned into one on disk by the same rule as in
    // SiteDir.
    const std::string targetDir = download ? target : (GetParam() == skSftp ? target : ServerRoot + target);
    EXPECT_EQ(Tree(targetDir), Tree(source));
    EXPECT_TRUE(TIdSyncPlanner(options).Plan(*Session, remote, local).Steps.empty());
  }
}

}  // namespace
