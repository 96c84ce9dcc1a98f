// The watch of a local tree against real folders: a table of changes, each
// reporting exactly the folders whose entries changed (new folders with all
// below them, renamed folders under their new paths, links and excluded
// folders never watched); lost events report everything and leave the
// watch whole; a stop ends the wait at once; changes close together come in
// one result, a steady stream still returns; limits throw clear messages.
#include "IdException.h"
#include "IdStopSignal.h"
#include "IdSyncLocalWatch.h"
#include "SyncTestSides.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TFolders = std::set<std::string>;

// The watched top folder and a folder outside it.
struct TPlaces {
  // Both folders must lie on one file system, since folders are moved between them with
  // fs::rename, which fails across file systems.
  TSyncLocalFolder Top;
  TSyncLocalFolder Outside;
  std::string In(const std::string& ARelative) const { return Top.Path + "/" + ARelative; }
  std::string Out(const std::string& ARelative) const { return Outside.Path + "/" + ARelative; }
};

// Creates the file or empties an existing one. The temporary stream is closed at the end of the
// statement, so the whole change has happened when the call returns.
void Write(const std::string& APath, const std::string& AContent = "x") {
  std::ofstream(APath, std::ios::binary) << AContent;
}

// Sets access and modification time to the same whole second, on a link itself and not on its
// target. A failed assertion leaves only this helper; the test calling it goes on.
void Touch(const std::string& APath, int64_t ATime) {
  const timespec times[2] = {{ATime, 0}, {ATime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, APath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Raises AStop after ADelay unless Cancel comes first: a change that never
// comes fails a test, never hangs it.
class TStopLater {
public:
  TStopLater(TIdStopSignal& AStop, std::chrono::milliseconds ADelay, std::function<void()> AThen = {})
      : FThread([this, &AStop, ADelay, AThen] {
          // The thread holds the mutex except while it waits, so Raise and AThen run under it and
          // a Cancel arriving then waits until they are done.
          std::unique_lock lock(FMutex);
          // The predicate is asked before the first wait, so a Cancel that comes before the thread
          // got this far is not lost.
          if (FCondition.wait_for(lock, ADelay, [this] { return FCancelled; })) return;
          AStop.Raise();
          // The second chance: if nobody cancels within 5 s after the stop, the stop was missed,
          // and AThen makes something happen that ends the caller's wait.
          if (AThen && !FCondition.wait_for(lock, 5s, [this] { return FCancelled; })) AThen();
        }) {}
  ~TStopLater() { Cancel(); }
  // May be called more than once, as the destructor calls it again: the second call finds the
  // thread already joined.
  void Cancel() {
    {
      // The lock ends with this block. Joining while holding it would deadlock, because the thread
      // needs the mutex to leave its wait.
      const std::lock_guard lock(FMutex);
      FCancelled = true;
    }
    FCondition.notify_all();
    if (FThread.joinable()) FThread.join();
  }

private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FCancelled = false;
  // Declared last, so the mutex, the condition and the flag exist before the thread starts using
  // them.
  std::thread FThread;
};

// Waits for one result, which comes once AQuiet passes without a change or, in a steady stream,
// once AMost is reached. If nothing changes, the guard raises the stop after 10 s and the result
// is empty.
std::optional<TIdSyncChanges> Next(TIdSyncLocalWatch& AWatch, std::chrono::milliseconds AQuiet = 200ms,
                                   std::chrono::milliseconds AMost = 1000ms) {
  TIdStopSignal stop;
  // Declared after the signal it refers to, so its thread is joined before the signal goes.
  TStopLater guard(stop, 10s);
  return AWatch.Wait(stop, AQuiet, AMost);
}

// One change and the exact set of folders it must report, as paths relative to the top; the empty
// path is the top itself.
struct TStep {
  std::function<void(const TPlaces&)> Change;
  TFolders Expected;
};

// Prepare runs before the watch is made, so nothing it does is reported. Watched is compared as a
// list after the last step, so its order counts too.
struct TCase {
  const char* Name;
  std::vector<std::string> Excludes;
  std::function<void(const TPlaces&)> Prepare;
  std::vector<TStep> Steps;
  std::vector<std::string> Watched;
};

const std::string KOdd = "it's \"\xC3\xA9\" x";

TEST(SyncLocalWatch, ReportsTheFoldersWhoseEntriesChanged) {
  const std::vector<TCase> cases = {
      {"a file written in a subfolder",
       {},
       [](const TPlaces& P) {
         fs::create_directories(P.In("a/b"));
         fs::create_directories(P.In("c"));
       },
       {{[](const TPlaces& P) { Write(P.In("a/b/f")); }, {"a/b"}}},
       {"", "a", "a/b", "c"}},
      {"a file's time and mode changed, then the file deleted",
       {},
       [](const TPlaces& P) {
         fs::create_directories(P.In("a"));
         Write(P.In("a/f"));
       },
       {{[](const TPlaces& P) { Touch(P.In("a/f"), 1700000000); }, {"a"}},
        {[](const TPlaces& P) { fs::permissions(P.In("a/f"), fs::perms::owner_all); }, {"a"}},
        {[](const TPlaces& P) { fs::remove(P.In("a/f")); }, {"a"}}},
       {"", "a"}},
      {"a new tree with files inside, and a later write at its bottom",
       {},
       [](const TPlaces&) {},
       {{[](const TPlaces& P) {
           // An inotify watch covers one folder, not what lies below it, so n/b and n/b/c may be
           // filled before anything watches them. They must be reported all the same, along with
           // the top, which gained n.
           fs::create_directories(P.In("n/b/c"));
           for (const char* file : {"n/f", "n/b/f", "n/b/c/f"}) Write(P.In(file));
         },
         {"", "n", "n/b", "n/b/c"}},
        {[](const TPlaces& P) { Write(P.In("n/b/c/g")); }, {"n/b/c"}}},
       {"", "n", "n/b", "n/b/c"}},
      {"a folder renamed, then written under its new name",
       {},
       [](const TPlaces& P) { fs::create_directories(P.In("r/s/t")); },
       {{[](const TPlaces& P) { fs::rename(P.In("r"), P.In("q")); }, {"", "q", "q/s", "q/s/t"}},
        {[](const TPlaces& P) { Write(P.In("q/s/t/f")); }, {"q/s/t"}}},
       {"", "q", "q/s", "q/s/t"}},
      {"folders moved in and out",
       {},
       [](const TPlaces& P) {
         // Moving m in has to count like making it: the top and both moved folders are reported.
         // Moving x out reports only the top, which lost an entry.
         fs::create_directories(P.Out("m/n"));
         fs::create_directories(P.In("x/y"));
       },
       {{[](const TPlaces& P) { fs::rename(P.Out("m"), P.In("m")); }, {"", "m", "m/n"}},
        {[](const TPlaces& P) { fs::rename(P.In("x"), P.Out("x")); }, {""}},
        {[](const TPlaces& P) {
           // An inotify watch stays with a folder when it moves, so a watch left on x/y would
           // still report this write. Only m/n is expected, which shows that the moved folders
           // were let go.
           Write(P.Out("x/y/f"));
           Write(P.In("m/n/f"));
         },
         {"m/n"}}},
       {"", "m", "m/n"}},
      {"a folder deleted with what it held",
       {},
       [](const TPlaces& P) {
         // Each level loses an entry when the tree is deleted: d/e loses f, d loses e and the top
         // loses d, so all three are reported though two of them no longer exist.
         fs::create_directories(P.In("d/e"));
         Write(P.In("d/e/f"));
       },
       {{[](const TPlaces& P) { fs::remove_all(P.In("d")); }, {"", "d", "d/e"}}},
       {""}},
      {"links to a folder outside",
       {},
       [](const TPlaces& P) {
         fs::create_directories(P.Out("o"));
         fs::create_directories(P.In("a"));
         // This link is there before the watch starts, while a/new is made during it; neither may
         // lead the watch outside.
         fs::create_directory_symlink(P.Outside.Path, P.In("old"));
       },
       {{[](const TPlaces& P) { fs::create_directory_symlink(P.Out("o"), P.In("a/new")); }, {"a"}},
        {[](const TPlaces& P) {
           Write(P.Out("f"));
           Write(P.Out("o/f"));
           // The two writes before this one go to the folders behind the links and must stay
           // unseen. This one gives the wait something to return, so the result can show that only
           // the top was reported.
           Write(P.In("z"));
         },
         {""}}},
       {"", "a"}},
      {"excluded folders and names",
       {"skip/", "*.tmp"},
       [](const TPlaces& P) {
         for (const char* folder : {"skip", "a", "b", "c"}) fs::create_directories(P.In(folder));
       },
       {{[](const TPlaces& P) {
           // The first four changes touch only excluded names: a holds just a .tmp file and b
           // gains only a folder called skip, so neither a nor b counts as changed. The write to
           // c/f is the one that must be reported.
           Write(P.In("skip/f"));
           Write(P.In("a/x.tmp"));
           fs::create_directories(P.In("b/skip"));
           Write(P.In("b/skip/f"));
           Write(P.In("c/f"));
         },
         {"c"}}},
       {"", "a", "b", "c"}},
      {"names with quotes, spaces and UTF-8",
       {},
       [](const TPlaces& P) { fs::create_directories(P.In(KOdd)); },
       {{[](const TPlaces& P) { Write(P.In(KOdd + "/f")); }, {KOdd}},
        {[](const TPlaces& P) { fs::create_directories(P.In(KOdd + "/\xC3\xBC \"")); }, {KOdd, KOdd + "/\xC3\xBC \""}}},
       {"", KOdd, KOdd + "/\xC3\xBC \""}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh folders for each case, so no case sees what another one left.
    TPlaces places;
    c.Prepare(places);
    TIdSyncLocalWatch watch(places.Top.Path, c.Excludes);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      c.Steps[i].Change(places);
      // Each step's result is taken before the next step begins; otherwise the changes of two
      // steps could come in one result.
      const std::optional<TIdSyncChanges> changes = Next(watch);
      ASSERT_TRUE(changes);
      EXPECT_FALSE(changes->Everything);
      EXPECT_EQ(changes->Folders, c.Steps[i].Expected);
    }
    EXPECT_EQ(watch.Watched(), c.Watched);
  }
}

TEST(SyncLocalWatch, LostEventsReportEverythingAndTheWatchGoesOn) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  size_t limit = 0;
  // Skipped too when the limit cannot be read. Otherwise the loop below makes one touch more than
  // the queue holds: with a limit of 16384 it runs from 0 to 16384, which is 16385 touches.
  if (!(limitFile >> limit) || limit > 200'000) GTEST_SKIP() << "the system queues too many events to overflow";
  TPlaces places;
  fs::create_directories(places.In("a"));
  Write(places.In("a/p"));
  Write(places.In("a/q"));
  TIdSyncLocalWatch watch(places.Top.Path, {});
  // Two names by turns: the system merges an event with the same one before it.
  for (size_t i = 0; i <= limit; ++i) Touch(places.In(i % 2 ? "a/p" : "a/q"), 1700000000 + int64_t(i));
  // Made after the queue overflowed: only watching the tree again finds it.
  fs::create_directories(places.In("late/b"));
  std::optional<TIdSyncChanges> changes = Next(watch);
  ASSERT_TRUE(changes);
  // Once events are lost no list of folders could be complete, so the flag stands alone and the
  // set stays empty.
  EXPECT_TRUE(changes->Everything);
  EXPECT_TRUE(changes->Folders.empty());
  EXPECT_EQ(watch.Watched(), (std::vector<std::string>{"", "a", "late", "late/b"}));

  // An ordinary change in a folder found only by watching again: it must come as a precise result,
  // not as another report of everything.
  Write(places.In("late/b/f"));
  changes = Next(watch);
  ASSERT_TRUE(changes);
  EXPECT_FALSE(changes->Everything);
  EXPECT_EQ(changes->Folders, TFolders{"late/b"});
}

TEST(SyncLocalWatch, MoreFoldersChangedThanOneResultHoldsReportEverything) {
  TPlaces places;
  fs::create_directories(places.In("a"));
  fs::create_directories(places.In("b"));
  // The top counts towards the limit, so with a and b the three places are taken from the start.
  TIdSyncLocalWatch watch(places.Top.Path, {}, {.MaxFolders = 3});
  // Never more than three watched, but four folders changed: a, b, the top, c.
  Write(places.In("a/f"));
  Write(places.In("b/f"));
  // b has to go before c is made; the other way round the tree would hold four folders at once,
  // which is over the limit.
  fs::remove_all(places.In("b"));
  fs::create_directories(places.In("c"));
  const std::optional<TIdSyncChanges> changes = Next(watch);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->Everything);
  EXPECT_TRUE(changes->Folders.empty());
  EXPECT_EQ(watch.Watched(), (std::vector<std::string>{"", "a", "c"}));
}

TEST(SyncLocalWatch, AFolderThatBecomesReadableIsWatched) {
  // Permission bits don't hold root back, so the closed folder would be watched from the start.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TPlaces places;
  fs::create_directories(places.In("closed/inner"));
  fs::permissions(places.In("closed"), fs::perms::none);
  TIdSyncLocalWatch watch(places.Top.Path, {});
  // Taken while the folder is still closed. The unreadable folder is passed over without an error,
  // leaving only the top in the list.
  const std::vector<std::string> before = watch.Watched();
  fs::permissions(places.In("closed"), fs::perms::owner_all);
  EXPECT_EQ(before, std::vector<std::string>{""});
  std::optional<TIdSyncChanges> changes = Next(watch);
  ASSERT_TRUE(changes);
  // The top is reported because the mode of one of its entries changed, the other two because they
  // are watched from now on and may hold anything.
  EXPECT_EQ(changes->Folders, (TFolders{"", "closed", "closed/inner"}));

  Write(places.In("closed/inner/f"));
  changes = Next(watch);
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->Folders, TFolders{"closed/inner"});
}

TEST(SyncLocalWatch, TheTopMovedAwayReportsEverything) {
  TPlaces places;
  TIdSyncLocalWatch watch(places.Top.Path, {});
  fs::rename(places.Top.Path, places.Out("top"));
  const std::optional<TIdSyncChanges> changes = Next(watch);
  // Moved back before the first assertion, so that a failing one can't leave the top folder away
  // from the path where its owner expects it.
  fs::rename(places.Out("top"), places.Top.Path);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->Everything);
}

TEST(SyncLocalWatch, AStopEndsTheWaitAtOnce) {
  TPlaces places;
  TIdSyncLocalWatch watch(places.Top.Path, {});
  TIdStopSignal stop;
  // Raised before: changes waiting or not, nothing is gathered.
  Write(places.In("f"));
  stop.Raise();
  EXPECT_FALSE(watch.Wait(stop));

  // A raised signal stays raised, so without this the second wait would end before it began and
  // prove nothing.
  stop.Clear();
  const auto start = std::chrono::steady_clock::now();
  // Should the stop be missed, a change ends the wait and the test fails.
  TStopLater later(stop, 100ms, [&places] { Write(places.In("g")); });
  EXPECT_FALSE(watch.Wait(stop));
  // The substitute change comes about 5.1 s in, well past this limit, so a missed stop can't pass
  // for a prompt one.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(SyncLocalWatch, ChangesCloseTogetherComeInOneResult) {
  TPlaces places;
  fs::create_directories(places.In("a"));
  fs::create_directories(places.In("b"));
  TIdSyncLocalWatch watch(places.Top.Path, {});
  // The second write follows 50 ms after the first, well within the 500 ms of quiet that would
  // close the result, so both folders must come together.
  std::thread writer([&places] {
    Write(places.In("a/f"));
    std::this_thread::sleep_for(50ms);
    Write(places.In("b/f"));
  });
  // Quiet time generous against a busy machine; the bursts are 50 ms apart.
  const std::optional<TIdSyncChanges> changes = Next(watch, 500ms, 5000ms);
  // Joined before the assertion: leaving the test with a thread still joinable would end the whole
  // program.
  writer.join();
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->Folders, (TFolders{"a", "b"}));
}

TEST(SyncLocalWatch, ASteadyStreamStillReturns) {
  TPlaces places;
  TIdSyncLocalWatch watch(places.Top.Path, {});
  std::atomic<bool> stop = false;
  std::atomic<bool> ended = false;
  std::thread writer([&] {
    // Never quiet for 200 ms, and far longer than the most a result waits.
    const auto end = std::chrono::steady_clock::now() + 60s;
    // The clock bounds the loop as well as the flag, so the writer ends by itself even if the flag
    // is never set.
    for (int i = 0; !stop && std::chrono::steady_clock::now() < end; ++i) {
      Write(places.In("f"), std::to_string(i));
      std::this_thread::sleep_for(20ms);
    }
    ended = true;
  });
  // Writes come about every 20 ms, so 200 ms of quiet never occur; only the 300 ms limit can bring
  // the result.
  const std::optional<TIdSyncChanges> changes = Next(watch, 200ms, 300ms);
  // Read before the writer is told to stop, so it shows that the result came while the stream was
  // still running.
  EXPECT_FALSE(ended);
  stop = true;
  writer.join();
  ASSERT_TRUE(changes);
  EXPECT_EQ(changes->Folders, TFolders{""});
}

TEST(SyncLocalWatch, ATopThatIsNoFolderThrows) {
  TPlaces places;
  Write(places.In("file"));
  // The link leads to a real folder, so only a check of the link itself can refuse it. The case
  // with a slash at the end matters because the system then follows the link, even in calls that
  // otherwise look at the link itself.
  fs::create_directory_symlink(places.Outside.Path, places.In("link"));
  const struct {
    std::string Top;
    std::string Message;
  } cases[] = {
      {places.In("missing"), "The local folder " + places.In("missing") + " does not exist."},
      {places.In("link"), "The local folder " + places.In("link") + " is a link or no folder; links are not followed."},
      {places.In("link/"),
       "The local folder " + places.In("link/") + " is a link or no folder; links are not followed."},
      {places.In("file"), "The local folder " + places.In("file") + " is a link or no folder; links are not followed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Top);
    try {
      TIdSyncLocalWatch watch(c.Top, {});
      // Reached only when the constructor accepted the path. An exception of another type isn't
      // caught here and fails the test as well.
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

TEST(SyncLocalWatch, ATreeBeyondTheLimitsThrows) {
  const struct {
    const char* Name;
    // Limits left out keep their defaults. Depth counts from the top: with MaxDepth 2 the folder
    // a/b is allowed and a/b/c, at depth 3, is not.
    TIdSyncLimits Limits;
    std::vector<std::string> Before;
    // Made after the watch began, so the limit is met during a wait: a and the top are two
    // folders, and b/c adds two more, four against a limit of three.
    std::vector<std::string> During;
    std::string Message;
  } cases[] = {
      {"too deep", {.MaxDepth = 2}, {"a/b/c"}, {}, " holds folders nested deeper than 2; they cannot be watched."},
      {"too many", {.MaxFolders = 3}, {"a", "b", "c"}, {}, " holds more than 3 folders; they cannot all be watched."},
      {"too many made", {.MaxFolders = 3}, {"a"}, {"b/c"}, " holds more than 3 folders; they cannot all be watched."},
      {"too deep made",
       {.MaxDepth = 2},
       {"a/b"},
       {"a/b/c"},
       " holds folders nested deeper than 2; they cannot be watched."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlaces places;
    for (const std::string& folder : c.Before) fs::create_directories(places.In(folder));
    try {
      TIdSyncLocalWatch watch(places.Top.Path, {}, c.Limits);
      // Cases with nothing to make during the watch should have thrown in the constructor, so
      // getting here is their failure. For the others the constructor must succeed and the error
      // has to come out of Next.
      ASSERT_FALSE(c.During.empty()) << "no exception";
      for (const std::string& folder : c.During) fs::create_directories(places.In(folder));
      Next(watch);
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), "The local folder " + places.Top.Path + c.Message);
    }
  }
}

}  // namespace
