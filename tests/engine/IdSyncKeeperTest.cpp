// Keeping a server folder like a local one, against a remote file system in
// memory: each local change is carried out while the keeper runs (deletes
// only when asked), a session the server closed while idle is opened again,
// and Stop from another thread ends the keeper at once.
#include "IdSyncKeeper.h"
#include "IdSyncLocalWatch.h"
#include "IdTransferQueue.h"
#include "MemoryRemote.h"
#include "SyncTestSides.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

// One session to a memory server that a test can close, as a server closes an idle one.
class TSessionTo : public TIdRemoteFileSystem {
public:
  // Keeps a reference, not a copy: each session made over the same server sees the same tree, and
  // the server must outlive them all.
  explicit TSessionTo(TMemoryRemote& AServer) : S(AServer) {}
  // Held while a session uses the server: the test reads it under it too.
  static inline std::mutex Lock;

private:
  // Runs ACall on the server as this session, refused once it was closed.
  template <typename F>
  auto With(F ACall) {
    // Checked before the lock is taken. A closed session throws the error of a connection the
    // server ended, which the keeper has to answer by asking for a new session.
    if (!FOpen) throw EIdConnClosedGracefully("Connection Closed Gracefully.");
    std::lock_guard hold(Lock);
    // The plain auto return type gives the caller a value of its own, so nothing refers into the
    // server's tree once the lock is released; for calls without a result it becomes void.
    return ACall(S);
  }

public:
  std::string ProtocolName() const override { return S.ProtocolName(); }
  bool IsConnected() override { return FOpen; }
  // Nothing sets the flag back: a closed session stays closed, and work can go on only through
  // another TSessionTo.
  void CloseSession() override { FOpen = false; }
  // Goes past With, as AbortTransfer does: taking the lock here would make a stop from another
  // thread wait for the very call it is meant to end.
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) override { S.SetStopSignal(std::move(AStop)); }
  void AbortTransfer() override { S.AbortTransfer(); }
  std::string CurrentDir() override {
    return With([&](TMemoryRemote& AServer) { return AServer.CurrentDir(); });
  }
  void EnterDir(const std::string& APath) override {
    With([&](TMemoryRemote& AServer) { AServer.EnterDir(APath); });
  }
  std::vector<TIdFTPListItem> ListEntries(const std::string& ADir) override {
    return With([&](TMemoryRemote& AServer) { return AServer.ListEntries(ADir); });
  }
  int64_t ListedBytes() const override {
    // Locks by itself because With is not const. The count can therefore still be read after the
    // session was closed.
    std::lock_guard hold(Lock);
    return S.ListedBytes();
  }
  std::optional<TIdFTPListItem> Stat(const std::string& APath) override {
    return With([&](TMemoryRemote& AServer) { return AServer.Stat(APath); });
  }
  void ListLines(const std::string& ASpecifier, const std::function<void(std::string_view)>& AOnLine) override {
    With([&](TMemoryRemote& AServer) { AServer.ListLines(ASpecifier, AOnLine); });
  }
  void MakeDir(const std::string& APath) override {
    With([&](TMemoryRemote& AServer) { AServer.MakeDir(APath); });
  }
  void RemoveDir(const std::string& APath) override {
    With([&](TMemoryRemote& AServer) { AServer.RemoveDir(APath); });
  }
  void RemoveFile(const std::string& APath) override {
    With([&](TMemoryRemote& AServer) { AServer.RemoveFile(APath); });
  }
  void Rename(const std::string& AFrom, const std::string& ATo) override {
    With([&](TMemoryRemote& AServer) { AServer.Rename(AFrom, ATo); });
  }
  void ChangeMode(const std::string& APath, uint32_t AMode) override {
    With([&](TMemoryRemote& AServer) { AServer.ChangeMode(APath, AMode); });
  }
  int64_t FileSize(const std::string& APath) override {
    return With([&](TMemoryRemote& AServer) { return AServer.FileSize(APath); });
  }
  std::optional<int64_t> ModificationTime(const std::string& APath) override {
    return With([&](TMemoryRemote& AServer) { return AServer.ModificationTime(APath); });
  }
  bool SetModificationTime(const std::string& APath, int64_t ATime) override {
    return With([&](TMemoryRemote& AServer) { return AServer.SetModificationTime(APath, ATime); });
  }
  void Download(const std::string& APath, TStream& ADest, bool AResume) override {
    With([&](TMemoryRemote& AServer) { AServer.Download(APath, ADest, AResume); });
  }
  void Upload(TStream& ASource, const std::string& APath, bool AResume) override {
    With([&](TMemoryRemote& AServer) { AServer.Upload(ASource, APath, AResume); });
  }
  TIdRemoteOffers Offers() override {
    return With([&](TMemoryRemote& AServer) { return AServer.Offers(); });
  }
  bool CanResume() override {
    return With([&](TMemoryRemote& AServer) { return AServer.CanResume(); });
  }

private:
  TMemoryRemote& S;
  // Atomic because the test closes the session on its own thread while Keep reads the flag on
  // another.
  std::atomic<bool> FOpen{true};
};

// Polls (at most 10 s) until ADone holds.
template <typename F>
bool Eventually(F ADone) {
  // Gives up with false after 1000 rounds, so a change that never comes fails the test and doesn't
  // hang it. A lock that ADone takes is released before each sleep, which lets the keeper go on.
  for (int i = 0; i < 1000; ++i) {
    if (ADone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Both sides start alike: the same three paths, each file holding its own path as content, with
// the same time. Any difference the keeper then finds comes from what the test changes.
struct TKeeping {
  explicit TKeeping(bool ADelete) {
    for (const char* path : {"a.txt", "keep.txt", "old/x.txt"}) {
      server.AddFile(std::string("/site/") + path, path, 1700000000);
      PutLocalFile(local.Path + "/" + path, path, 1700000000);
    }
    options.Direction = TIdSyncDirection::sdUpload;
    options.Delete = ADelete;
  }

  TMemoryRemote server;
  TSyncLocalFolder local;
  TIdSyncOptions options;
};

TEST(SyncKeeper, DeletesFollowTheLocalFolderOnASessionOpenedAgain) {
  TKeeping keeping(true);
  TIdSyncLocalWatch watch(keeping.local.Path, {});
  TIdTransferQueue queue({}, 1);
  TIdSyncKeeper keeper(keeping.options, "/site", keeping.local.Path);
  std::mutex lock;
  std::vector<std::string> told;
  keeper.OnStep = [&](const TIdSyncStep& AStep, const std::string& AError) {
    std::lock_guard hold(lock);
    // A failed step is told as "a.txt: " and its error, so the comparison at the end of the test
    // also proves that no step failed.
    told.push_back(AStep.Path + (AError.empty() ? "" : ": " + AError));
  };
  int opened = 0;
  keeper.OpenSession = [&]() -> std::unique_ptr<TIdRemoteFileSystem> {
    ++opened;
    return std::make_unique<TSessionTo>(keeping.server);
  };
  TSessionTo first(keeping.server);
  // Declared after everything Keep uses, so it is destroyed first: the destructor of a future from
  // std::async waits for the call, even when an assertion leaves the test early.
  auto kept = std::async(std::launch::async, [&] { return keeper.Keep(first, watch, queue); });

  // Closed before anything is deleted locally, so the deletes can reach the server only through a
  // session from OpenSession.
  first.CloseSession();
  fs::remove(keeping.local.Path + "/a.txt");
  fs::remove_all(keeping.local.Path + "/old");
  EXPECT_TRUE(Eventually([&] {
    // The keeper may be changing the tree at this moment, hence the sessions' own lock. The folder
    // is the last of the three expected deletes, so once it is gone the other two have been made.
    std::lock_guard hold(TSessionTo::Lock);
    return !keeping.server.Exists("/site/old");
  }));
  keeper.Stop();
  // Bounded, so that a Stop without effect is reported as a failure here.
  ASSERT_EQ(kept.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(kept.get());
  EXPECT_EQ(opened, 1);
  // Keep has returned by now, so the server and the told steps are read without a lock.
  EXPECT_FALSE(keeping.server.Exists("/site/a.txt"));
  EXPECT_TRUE(keeping.server.Exists("/site/keep.txt"));
  // The order matters: old/x.txt goes before old, a folder being removed only after what it held.
  EXPECT_EQ(told, (std::vector<std::string>{"a.txt", "old/x.txt", "old"}));
}

// Without deletes a local delete changes nothing on the server; Stop ends the wait for changes at once.
TEST(SyncKeeper, WithoutDeletesNothingGoesAndStopEndsTheWait) {
  TKeeping keeping(false);
  TIdSyncLocalWatch watch(keeping.local.Path, {});
  TIdTransferQueue queue({}, 1);
  TIdSyncKeeper keeper(keeping.options, "/site", keeping.local.Path);
  std::mutex lock;
  std::vector<size_t> planned;
  keeper.OnPlan = [&](const TIdSyncPlan& APlan) {
    std::lock_guard hold(lock);
    planned.push_back(APlan.Steps.size());
  };
  TSessionTo session(keeping.server);
  auto kept = std::async(std::launch::async, [&] { return keeper.Keep(session, watch, queue); });

  fs::remove(keeping.local.Path + "/a.txt");
  // Stopping before a plan was told would prove nothing, so the test waits for the first one.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard hold(lock);
    return !planned.empty();
  }));
  keeper.Stop();
  ASSERT_EQ(kept.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(kept.get());
  // Exactly one plan, and it has no steps: a file missing locally but present on the server is not
  // a step while Delete is off.
  EXPECT_EQ(planned, std::vector<size_t>{0});
  EXPECT_TRUE(keeping.server.Exists("/site/a.txt"));
}

}  // namespace
