// The transfer queue against the scripted tree server: connections reused
// from file to file, the failures of a transfer connection (each item ends
// done or failed with its reason, none stalls), pause, resume, cancel and
// reorder, the next item found in the queue's order however many have
// ended, items added paused and settings renewed for the next log-in;
// local files written only the safe way (never through a link, an old file
// whole until the new one is complete and as long as listed, one item at a
// time per local path), and a time not kept said on the done item.
#include "IdException.h"
#include "IdTransferQueue.h"
#include "LocalFileBytes.h"
#include "TestBytes.h"
#include "TreeFtpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* StateName(TIdQueueState AState) {
  const char* names[] = {"queued", "running", "paused", "done", "failed", "cancelled"};
  return names[static_cast<int>(AState)];
}

class TransferQueue : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/vondrel-queue-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Local = name;
  }
  void TearDown() override { fs::remove_all(Local); }

  static TIdTransferSettings Settings(const TScriptedFtpServer& AServer, const std::string& AUser = "u",
                                      const std::string& APassword = "p") {
    TIdTransferSettings settings;
    settings.Host = AServer.Address();
    settings.Port = AServer.Port();
    settings.Username = AUser;
    settings.Password = APassword;
    settings.Passive = true;
    settings.ReadTimeout = 500;
    return settings;
  }

  static std::unique_ptr<TIdTransferQueue> MakeQueue(const TScriptedFtpServer& AServer, int AConnections) {
    auto queue = std::make_unique<TIdTransferQueue>(Settings(AServer), AConnections);
    queue->RetryPause = 10ms;
    queue->RefusedPause = 10ms;
    queue->MaxLostConnections = 1;
    return queue;
  }

  TIdQueueItem Download(const std::string& ARemote, const std::string& ALocalName) {
    TIdQueueItem item;
    item.RemotePath = ARemote;
    item.LocalPath = (Local / ALocalName).string();
    return item;
  }

  TIdQueueItem Item(TIdTransferQueue& AQueue, int AId) {
    for (const TIdQueueItem& item : AQueue.Items())
      if (item.Id == AId) return item;
    ADD_FAILURE() << "no item " << AId;
    return {};
  }

  // Waits (bounded) until APredicate holds.
  static bool WaitFor(const std::function<bool()>& APredicate) {
    for (int i = 0; i < 2000; ++i) {
      if (APredicate()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return APredicate();
  }

  std::vector<std::string> CommandsLike(const std::string& APrefix) const {
    std::vector<std::string> found;
    for (const std::string& command : Server.Commands())
      if (command.rfind(APrefix, 0) == 0) found.push_back(command);
    return found;
  }

  TTreeFtpServer Server;
  fs::path Local;
};

TEST_F(TransferQueue, OneConnectionLogsInOnceEntersAFolderOnlyWhenItChangesAndClosesWhenIdle) {
  Server.AddFile("/a/one", "first");
  Server.AddFile("/a/two", Pattern(70000, 2));
  Server.AddFile("/b/three", "third");
  std::ofstream(Local / "up") << "uploaded";
  auto queue = MakeQueue(Server, 1);
  queue->IdleTimeout = 300ms;
  queue->Add(Download("/a/one", "one"));
  queue->Add(Download("/a/two", "two"));
  queue->Add(Download("/b/three", "three"));
  TIdQueueItem upload = Download("/b/up", "up");
  upload.Direction = TIdQueueDirection::qdUpload;
  queue->Add(upload);
  queue->WaitUntilSettled();
  for (const TIdQueueItem& item : queue->Items()) EXPECT_EQ(item.State, TIdQueueState::qsDone) << item.Error;
  EXPECT_EQ(ReadLocal(Local / "one"), "first");
  EXPECT_EQ(ReadLocal(Local / "two"), Pattern(70000, 2));
  EXPECT_EQ(ReadLocal(Local / "three"), "third");
  EXPECT_EQ(Server.File("/b/up"), "uploaded");
  EXPECT_EQ(Server.Commands(), (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "SYST", "CWD /a", "PASV",
                                                         "RETR one", "PASV", "RETR two", "CWD /b", "PASV",
                                                         "RETR three", "PASV", "STOR up"}));
  EXPECT_EQ(Server.SessionsStarted(), 1);
  // Idle, the connection says goodbye and closes.
  EXPECT_TRUE(Server.WaitForSessionsEnded(1));
  EXPECT_EQ(Server.Commands().back(), "QUIT");
}

TEST_F(TransferQueue, AnEndingQueueDoesNotWaitLongForAGoodbyeThatNeverComes) {
  Server.AddFile("/a/one", "first");
  TIdTransferSettings settings = Settings(Server);
  settings.ReadTimeout = 60000;
  auto queue = std::make_unique<TIdTransferQueue>(settings, 1);
  queue->Add(Download("/a/one", "one"));
  queue->WaitUntilSettled();
  ASSERT_EQ(ReadLocal(Local / "one"), "first");
  // A server that has lost the session from its poll: the QUIT is read, never answered.
  Server.On("QUIT", [](TScriptedFtpSession&, const std::string&) {});
  const size_t sent = Server.Commands().size();
  const auto start = std::chrono::steady_clock::now();
  queue.reset();
  // Not held by the goodbye's wait, let alone by the minute of the read timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_TRUE(Server.WaitForCommands(sent + 1));
  EXPECT_EQ(Server.Commands().back(), "QUIT");
}

// The time is asked in the transfer's round trip, but before its command:
// never while the data moves, when some servers leave commands unanswered.
TEST_F(TransferQueue, KeptTimesAreAskedWithTheTransferAndARefusalKeepsTheSessionInStep) {
  Server.AddFile("/one", "first");
  Server.SetTime("/one", "20210615102030");
  Server.AddVanished("/gone", 5);
  Server.AddFile("/two", "second");
  auto queue = MakeQueue(Server, 1);
  queue->KeepTimes = true;
  const int one = queue->Add(Download("/one", "one"));
  const int gone = queue->Add(Download("/gone", "gone"));
  const int two = queue->Add(Download("/two", "two"));
  queue->WaitUntilSettled();
  EXPECT_EQ(Item(*queue, one).State, TIdQueueState::qsDone);
  EXPECT_EQ(Item(*queue, gone).State, TIdQueueState::qsFailed);
  EXPECT_EQ(Item(*queue, gone).Error, "gone: No such file.");
  EXPECT_EQ(Item(*queue, two).State, TIdQueueState::qsDone);
  EXPECT_EQ(fs::last_write_time(Local / "one"),
            std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1623752430))));
  EXPECT_EQ(ReadLocal(Local / "two"), "second");
  EXPECT_EQ(Server.Commands(),
            (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "SYST", "CWD /", "PASV", "MDTM one", "RETR one",
                                      "PASV", "MDTM gone", "RETR gone", "PASV", "MDTM two", "RETR two"}));
  EXPECT_EQ(Server.SessionsStarted(), 1);
}

TEST_F(TransferQueue, ConnectionFailuresEndEveryItemDoneOrFailedWithItsReason) {
  struct TCase {
    const char* Name;
    std::function<void(TTreeFtpServer&)> Fault;
    TIdQueueState State;
    std::string Error;
    // The limit of connections afterwards (3 at first).
    int Limit;
  };
  const std::string content = Pattern(200000, 7);
  const std::vector<TCase> cases = {
      {"421 at connect",
       [](TTreeFtpServer& s) {
         auto count = std::make_shared<int>(0);
         s.OnConnect([count](TScriptedFtpSession& session, const std::string&) {
           if ((*count)++ == 0) {
             session.Reply("421 Too many connections (8) from this IP");
             session.Close();
           } else {
             session.Reply("220 Ready.");
           }
         });
       },
       TIdQueueState::qsDone, "", 2},
      {"530 too many users",
       [](TTreeFtpServer& s) {
         auto count = std::make_shared<int>(0);
         s.On("PASS", [count](TScriptedFtpSession& session, const std::string&) {
           session.Reply((*count)++ == 0 ? "530 Too many users, sorry." : "230 Logged in.");
         });
       },
       TIdQueueState::qsDone, "", 2},
      {"530 wrong password",
       [](TTreeFtpServer& s) { s.Reply("PASS", "530 Login incorrect."); }, TIdQueueState::qsFailed,
       "Login incorrect.", 3},
      {"reset mid-file", [](TTreeFtpServer& s) { s.ResetOnceAt("/f/file", 50000); }, TIdQueueState::qsDone, "", 3},
      {"connection closed at every attempt", [](TTreeFtpServer& s) { s.DropAt("/f/file"); },
       TIdQueueState::qsFailed, IdText::ConnectionClosedGracefully, 3},
      {"reply timeout", [](TTreeFtpServer& s) { s.WithholdReplyAt("/f/file"); }, TIdQueueState::qsFailed,
       IdText::ReadTimeout, 3},
      {"no such file", [](TTreeFtpServer& s) { s.AddVanished("/f/gone", 5); }, TIdQueueState::qsFailed,
       "gone: No such file.", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTreeFtpServer server;
    server.AddFile("/f/file", content);
    c.Fault(server);
    fs::remove(Local / "file");
    {
      const auto queue = MakeQueue(server, 3);
      const bool gone = std::string(c.Name) == "no such file";
      const int id = queue->Add(Download(gone ? "/f/gone" : "/f/file", "file"));
      queue->WaitUntilSettled();
      const TIdQueueItem item = Item(*queue, id);
      EXPECT_EQ(StateName(item.State), StateName(c.State));
      EXPECT_EQ(item.Error, c.Error);
      EXPECT_EQ(queue->Limit(), c.Limit);
      if (c.State == TIdQueueState::qsDone) {
        EXPECT_EQ(ReadLocal(Local / "file"), content);
      }
    }
    server.Stop();
  }
}

TEST_F(TransferQueue, AResetDownloadContinuesWithRestWhereItStopped) {
  const std::string content = Pattern(200000, 9);
  Server.AddFile("/f/file", content);
  Server.ResetOnceAt("/f/file", 50000);
  auto queue = MakeQueue(Server, 1);
  const int id = queue->Add(Download("/f/file", "file"));
  queue->WaitUntilSettled();
  EXPECT_EQ(Item(*queue, id).State, TIdQueueState::qsDone);
  EXPECT_EQ(ReadLocal(Local / "file"), content);
  const std::vector<std::string> rests = CommandsLike("REST ");
  ASSERT_FALSE(rests.empty());
  EXPECT_NE(rests.back(), "REST 0");
  EXPECT_EQ(Server.SessionsStarted(), 2);
}

TEST_F(TransferQueue, AnItemAddedPausedWaitsAndRefreshedSettingsServeTheNextLogIn) {
  Server.AddFile("/a", "first");
  Server.AddFile("/b", "second");
  auto queue = MakeQueue(Server, 1);
  queue->IdleTimeout = 100ms;
  TIdQueueItem waiting = Download("/a", "a");
  waiting.State = TIdQueueState::qsPaused;
  const int a = queue->Add(waiting);
  const int b = queue->Add(Download("/b", "b"));
  queue->WaitUntilSettled();
  EXPECT_EQ(StateName(Item(*queue, a).State), StateName(TIdQueueState::qsPaused));
  EXPECT_EQ(StateName(Item(*queue, b).State), StateName(TIdQueueState::qsDone));
  queue->Refresh(Settings(Server, "v", "q"));
  // The idle connection closes; the next one logs in as renewed.
  ASSERT_TRUE(Server.WaitForSessionsEnded(1));
  queue->Resume(a);
  queue->WaitUntilSettled();
  EXPECT_EQ(ReadLocal(Local / "a"), "first");
  EXPECT_EQ(CommandsLike("USER "), (std::vector<std::string>{"USER u", "USER v"}));
  EXPECT_EQ(CommandsLike("PASS "), (std::vector<std::string>{"PASS p", "PASS q"}));
}

TEST_F(TransferQueue, PauseResumeCancelAndReorder) {
  const std::string slow = Pattern(100000, 3);
  Server.AddFile("/slow", slow);
  Server.PaceAt("/slow", 2000, 20ms);
  for (const char* name : {"b", "c", "d"}) Server.AddFile(std::string("/") + name, name);
  Server.Reply("ABOR", "225 No transfer to abort.");
  auto queue = MakeQueue(Server, 1);
  const int a = queue->Add(Download("/slow", "slow"));
  ASSERT_TRUE(WaitFor([&] { return Item(*queue, a).Bytes > 0; }));
  const int b = queue->Add(Download("/b", "b"));
  const int c = queue->Add(Download("/c", "c"));
  const int d = queue->Add(Download("/d", "d"));
  queue->MoveToTop(d);
  queue->MoveUp(c);
  queue->MoveDown(d);
  queue->MoveDown(d);
  queue->Pause(b);
  queue->Cancel(c);
  queue->Pause(a);
  queue->WaitUntilSettled();
  std::vector<int> order;
  for (const TIdQueueItem& item : queue->Items()) order.push_back(item.Id);
  EXPECT_EQ(order, (std::vector<int>{a, c, d, b}));
  EXPECT_EQ(StateName(Item(*queue, a).State), StateName(TIdQueueState::qsPaused));
  EXPECT_EQ(StateName(Item(*queue, b).State), StateName(TIdQueueState::qsPaused));
  EXPECT_EQ(StateName(Item(*queue, c).State), StateName(TIdQueueState::qsCancelled));
  EXPECT_EQ(StateName(Item(*queue, d).State), StateName(TIdQueueState::qsDone));
  const int64_t kept = Item(*queue, a).Bytes;
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, static_cast<int64_t>(slow.size()));
  queue->Resume(a);
  queue->Resume(b);
  queue->WaitUntilSettled();
  EXPECT_EQ(Item(*queue, a).State, TIdQueueState::qsDone);
  EXPECT_EQ(Item(*queue, b).State, TIdQueueState::qsDone);
  EXPECT_EQ(ReadLocal(Local / "slow"), slow);
  EXPECT_EQ(CommandsLike("RETR "), (std::vector<std::string>{"RETR slow", "RETR d", "RETR slow", "RETR b"}));
  EXPECT_FALSE(fs::exists(Local / "c"));
  // A cancelled item goes again on Retry.
  queue->Retry(c);
  queue->WaitUntilSettled();
  EXPECT_EQ(ReadLocal(Local / "c"), "c");
}

// A download reaches its local file through the folder's handle: a link in
// the file's place is replaced, never written through, and the old file
// stays whole until the new one is complete and as long as the listing said.
TEST_F(TransferQueue, ADownloadReplacesALocalLinkAndKeepsTheOldFileUntilItIsComplete) {
  struct TCase {
    const char* Name;
    // What the local folder holds in the item's place: "file", "link" (to a
    // file outside the folder), "dangling" (to a name outside) or "".
    std::string Local;
    // The size the listing said (-1: unknown), and bytes said to be in place already.
    int64_t Size;
    int64_t Bytes;
    TIdQueueState State;
    std::string Error;
  };
  const std::string content = "from server";
  const int64_t size = static_cast<int64_t>(content.size());
  const std::vector<TCase> cases = {
      {"onto a link to a file outside", "link", -1, 0, TIdQueueState::qsDone, ""},
      {"onto a dangling link", "dangling", -1, 0, TIdQueueState::qsDone, ""},
      {"continued onto a link", "link", -1, 4, TIdQueueState::qsDone, ""},
      {"refused", "file", -1, 0, TIdQueueState::qsFailed, "gone: No such file."},
      {"shorter than listed", "file", size + 5, 0, TIdQueueState::qsFailed,
       "The server sent 11 bytes where its listing said 16."},
      {"longer than listed", "file", size - 1, 0, TIdQueueState::qsFailed,
       "The server sent 11 bytes where its listing said 10."},
      {"as long as listed", "file", size, 0, TIdQueueState::qsDone, ""},
      {"nothing there, continued", "", size, 4, TIdQueueState::qsDone, ""},
  };
  Server.AddFile("/f", content);
  Server.AddVanished("/gone", 5);
  const fs::path folder = Local / "in", outside = Local / "outside";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(folder);
    fs::remove_all(outside);
    fs::create_directories(folder);
    fs::create_directories(outside);
    std::ofstream(outside / "kept") << "outside";
    const fs::path target = folder / "t";
    if (c.Local == "file") std::ofstream(target) << "old file";
    if (c.Local == "link") fs::create_symlink(outside / "kept", target);
    if (c.Local == "dangling") fs::create_symlink(outside / "made", target);
    const bool refused = std::string(c.Name) == "refused";
    {
      const auto queue = MakeQueue(Server, 1);
      TIdQueueItem item = Download(refused ? "/gone" : "/f", "in/t");
      item.Size = c.Size;
      item.Bytes = c.Bytes;
      const int id = queue->Add(item);
      queue->WaitUntilSettled();
      EXPECT_STREQ(StateName(Item(*queue, id).State), StateName(c.State));
      EXPECT_EQ(Item(*queue, id).Error, c.Error);
    }
    EXPECT_EQ(ReadLocal(outside / "kept"), "outside");
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadLocal(target), c.State == TIdQueueState::qsDone ? content : "old file");
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  }
}

// Paused, a download that replaces a file leaves that file whole and goes
// again from the start; one with nothing in its place keeps what came
// (PauseResumeCancelAndReorder).
TEST_F(TransferQueue, APausedDownloadOverAFileLeavesItWholeAndStartsAgain) {
  const std::string slow = Pattern(100000, 5);
  Server.AddFile("/slow", slow);
  Server.PaceAt("/slow", 2000, 20ms);
  Server.Reply("ABOR", "225 No transfer to abort.");
  std::ofstream(Local / "slow") << "old file";
  auto queue = MakeQueue(Server, 1);
  const int id = queue->Add(Download("/slow", "slow"));
  ASSERT_TRUE(WaitFor([&] { return Item(*queue, id).Bytes > 0; }));
  queue->Pause(id);
  queue->WaitUntilSettled();
  EXPECT_STREQ(StateName(Item(*queue, id).State), StateName(TIdQueueState::qsPaused));
  EXPECT_EQ(Item(*queue, id).Bytes, 0);
  EXPECT_EQ(ReadLocal(Local / "slow"), "old file");
  EXPECT_EQ(std::distance(fs::directory_iterator(Local), fs::directory_iterator()), 1);
  queue->Resume(id);
  queue->WaitUntilSettled();
  EXPECT_STREQ(StateName(Item(*queue, id).State), StateName(TIdQueueState::qsDone));
  EXPECT_EQ(ReadLocal(Local / "slow"), slow);
  EXPECT_EQ(CommandsLike("REST "), std::vector<std::string>{});
}

// The second of two items with one local path waits until the first has
// ended, though another connection is free.
TEST_F(TransferQueue, TwoItemsOfOneLocalPathRunOneAfterTheOther) {
  const std::string slow = Pattern(20000, 4);
  Server.AddFile("/slow", slow);
  Server.PaceAt("/slow", 2000, 20ms);
  Server.AddFile("/quick", "quick");
  // The revision of each item's first report of a state; declared before
  // the queue, whose workers may still be telling when the test ends.
  std::mutex lock;
  std::map<std::pair<int, TIdQueueState>, uint64_t> told;
  // The scripted server serves one session at a time: a second connection
  // is greeted once the first, idle, has closed.
  TIdTransferSettings settings = Settings(Server);
  settings.ReadTimeout = 10000;
  auto queue = std::make_unique<TIdTransferQueue>(settings, 2);
  queue->IdleTimeout = 50ms;
  queue->OnChange = [&](const TIdQueueItem& AItem) {
    std::lock_guard guard(lock);
    told.emplace(std::make_pair(AItem.Id, AItem.State), AItem.Revision);
  };
  const int first = queue->Add(Download("/slow", "same"));
  const int second = queue->Add(Download("/quick", "same"));
  queue->WaitUntilSettled();
  EXPECT_EQ(Item(*queue, first).State, TIdQueueState::qsDone) << Item(*queue, first).Error;
  EXPECT_EQ(Item(*queue, second).State, TIdQueueState::qsDone) << Item(*queue, second).Error;
  std::lock_guard guard(lock);
  const auto firstDone = told.find({first, TIdQueueState::qsDone});
  const auto secondRunning = told.find({second, TIdQueueState::qsRunning});
  ASSERT_NE(firstDone, told.end());
  ASSERT_NE(secondRunning, told.end());
  EXPECT_GT(secondRunning->second, firstDone->second);
  EXPECT_EQ(ReadLocal(Local / "same"), "quick");
}

// A local file that cannot be made fails its item before the transfer; the
// time asked along with it is not sent with the next file's.
TEST_F(TransferQueue, ALocalFileThatCannotBeMadeAsksNoTimeForTheNextFile) {
  Server.AddFile("/one", "first");
  Server.AddFile("/two", "second");
  auto queue = MakeQueue(Server, 1);
  queue->KeepTimes = true;
  const int one = queue->Add(Download("/one", std::string(300, 'n')));
  // Its time is known from the listing: nothing is asked.
  TIdQueueItem timed = Download("/two", "two");
  timed.Modified = 1623752430;
  const int two = queue->Add(timed);
  queue->WaitUntilSettled();
  EXPECT_STREQ(StateName(Item(*queue, one).State), StateName(TIdQueueState::qsFailed));
  EXPECT_NE(Item(*queue, one).Error.find("File name too long"), std::string::npos) << Item(*queue, one).Error;
  EXPECT_STREQ(StateName(Item(*queue, two).State), StateName(TIdQueueState::qsDone));
  EXPECT_EQ(ReadLocal(Local / "two"), "second");
  EXPECT_EQ(CommandsLike("MDTM "), std::vector<std::string>{});
  EXPECT_EQ(Server.Commands().back(), "RETR two");
}

// As a batch reports it: the file moved, the item is done, and its error says what was not kept.
TEST_F(TransferQueue, ATimeThatIsNotKeptIsSaidOnTheDoneItem) {
  std::ofstream(Local / "up") << "uploaded";
  Server.Reply("FEAT", "211-Features:\r\n MFMT\r\n211 End");
  Server.Reply("MFMT", "550 Not allowed here.");
  auto queue = MakeQueue(Server, 1);
  queue->KeepTimes = true;
  TIdQueueItem upload = Download("/up", "up");
  upload.Direction = TIdQueueDirection::qdUpload;
  const int id = queue->Add(upload);
  queue->WaitUntilSettled();
  EXPECT_STREQ(StateName(Item(*queue, id).State), StateName(TIdQueueState::qsDone));
  EXPECT_EQ(Item(*queue, id).Error, "Uploaded, but its modification time was not kept: Not allowed here.");
  EXPECT_EQ(Server.File("/up"), "uploaded");
}

// However many items have ended, the next one is the first queued in the
// queue's order: moves past ended items and a retried item in its place.
TEST_F(TransferQueue, TheNextItemIsTheFirstQueuedInTheQueuesOrder) {
  const std::string slow = Pattern(100000, 5);
  Server.AddFile("/slow", slow);
  Server.PaceAt("/slow", 2000, 20ms);
  for (const char* name : {"a", "c", "d", "e"}) Server.AddFile(std::string("/") + name, name);
  auto queue = MakeQueue(Server, 1);
  queue->Add(Download("/a", "a"));
  const int missing = queue->Add(Download("/missing", "missing"));
  queue->WaitUntilSettled();
  ASSERT_EQ(Item(*queue, missing).State, TIdQueueState::qsFailed);
  const int running = queue->Add(Download("/slow", "slow"));
  ASSERT_TRUE(WaitFor([&] { return Item(*queue, running).Bytes > 0; }));
  const int c = queue->Add(Download("/c", "c"));
  queue->Add(Download("/d", "d"));
  const int e = queue->Add(Download("/e", "e"));
  queue->MoveToTop(e);
  queue->Retry(missing);
  queue->MoveDown(c);
  EXPECT_FALSE(queue->IsSettled());
  queue->WaitUntilSettled();
  EXPECT_EQ(CommandsLike("RETR "), (std::vector<std::string>{"RETR a", "RETR missing", "RETR slow", "RETR e",
                                                             "RETR missing", "RETR d", "RETR c"}));
  std::vector<std::string> states;
  for (const TIdQueueItem& item : queue->Items()) states.push_back(StateName(item.State));
  EXPECT_EQ(states, (std::vector<std::string>{"done", "done", "failed", "done", "done", "done"}));
  EXPECT_TRUE(queue->IsSettled());
}

}  // namespace
