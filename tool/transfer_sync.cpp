#include "transfer_sync.h"

#include "IdRemoteSession.h"
#include "IdSyncPlanner.h"
#include "IdSyncKeeper.h"
#include "IdSyncLocalWatch.h"
#include "IdSyncRunner.h"
#include "IdTransferQueue.h"
#include "IdTransferSettings.h"
#include "transfer_escape.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace {

// APath without the slashes at its end ("/" stays), absolute: a relative
// one is taken from the log-in folder, as the other verbs take it.
std::string RemoteRoot(TIdRemoteFileSystem& ARemote, std::string APath) {
  while (APath.size() > 1 && APath.back() == '/') APath.pop_back();
  if (APath.front() == '/') return APath;
  std::string base = ARemote.CurrentDir();
  // A server that does not name its folder gets the path as given.
  if (base.empty() || base.front() != '/') return APath;
  if (base.back() != '/') base += '/';
  return APath == "." ? base.substr(0, std::max<size_t>(base.size() - 1, 1)) : base + APath;
}

const char* ActionWord(TIdSyncAction AAction) {
  switch (AAction) {
    case TIdSyncAction::saCopy: return "copy";
    case TIdSyncAction::saUpdate: return "update";
    case TIdSyncAction::saDelete: return "delete";
  }
  return "?";
}

// A step's path as printed: escaped, a folder's ending in "/"; the target folder itself (a
// failure to make it) is ".".
std::string PrintedPath(const TIdSyncStep& AStep) {
  if (AStep.Path.empty()) return ".";
  return Escaped(AStep.Path) + (AStep.Folder ? "/" : "");
}

std::string PlanLine(const TIdSyncStep& AStep) {
  return std::string(ActionWord(AStep.Action)) + ' ' + PrintedPath(AStep) + '\n';
}

// What was left alone and why, and the comparison's fallback, on standard error.
void PrintRemarks(const TIdSyncPlan& APlan) {
  if (!APlan.Fallback.empty()) std::cerr << EscapedMessage(APlan.Fallback) << "\n";
  for (const TIdSyncRemark& remark : APlan.Remarks)
    std::cerr << Escaped(remark.Path) << ": " << EscapedMessage(remark.Text) << "\n";
}

void PrintPlan(const TIdSyncPlan& APlan) {
  std::string out;
  for (const TIdSyncStep& step : APlan.Steps) out += PlanLine(step);
  std::cout << out << std::flush;
}

bool Transfers(const TIdSyncPlan& APlan) {
  return std::any_of(APlan.Steps.begin(), APlan.Steps.end(),
                     [](const TIdSyncStep& AStep) { return AStep.Action != TIdSyncAction::saDelete; });
}

// Prints the line of AStep, which was done, and counts the bytes it moved into ABytes.
void PrintDone(const TIdSyncStep& AStep, int64_t& ABytes) {
  if (AStep.Action != TIdSyncAction::saDelete && AStep.Source && AStep.Source->Size > 0) ABytes += AStep.Source->Size;
  std::cout << PlanLine(AStep) << std::flush;
}

// Carries out APlan through AQueue, each step's line printed as it completes
// and the failures at the end; returns the bytes transferred.
int64_t CarryOut(const TIdSyncPlan& APlan, TIdRemoteFileSystem& ARemote, const std::string& ARemoteRoot,
                 const TIdSyncOptions& AOptions, const TSyncJob& AJob, TIdTransferQueue& AQueue, bool& AProblems) {
  TIdSyncRunner runner(AOptions, ARemote, ARemoteRoot, AJob.Local);
  runner.Verify = AJob.Verify;
  int64_t bytes = 0;
  // Failures wait for the end, where they are listed together.
  runner.OnStep = [&bytes](const TIdSyncStep& AStep, const std::string& AError) {
    if (AError.empty()) PrintDone(AStep, bytes);
  };
  AProblems = !runner.Run(APlan, AQueue);
  for (const TIdSyncRunner::TFailure& failure : runner.Failures())
    std::cerr << PrintedPath(failure.Step) << ": " << EscapedMessage(failure.Error) << "\n";
  AProblems = AProblems || !runner.Failures().empty();
  return bytes;
}

// The keeper that SIGINT and SIGTERM stop while it watches.
std::atomic<TIdSyncKeeper*> GKeeper{nullptr};

void StopKeeping(int ASignal) {
  if (TIdSyncKeeper* keeper = GKeeper.load()) keeper->Stop();
  // A second one ends the program as usual.
  std::signal(ASignal, SIG_DFL);
}

// SIGINT and SIGTERM stop AKeeper while the object lives.
class TStopOnSignals {
public:
  explicit TStopOnSignals(TIdSyncKeeper& AKeeper) {
    GKeeper = &AKeeper;
    FInterrupt = std::signal(SIGINT, StopKeeping);
    FTerminate = std::signal(SIGTERM, StopKeeping);
  }
  ~TStopOnSignals() {
    std::signal(SIGINT, FInterrupt);
    std::signal(SIGTERM, FTerminate);
    GKeeper = nullptr;
  }
  TStopOnSignals(const TStopOnSignals&) = delete;
  TStopOnSignals& operator=(const TStopOnSignals&) = delete;

private:
  void (*FInterrupt)(int) = SIG_DFL;
  void (*FTerminate)(int) = SIG_DFL;
};

// --watch: uploads the local changes that AWatch reports until a signal
// stops it, each step's line printed as it completes and each failure as
// it comes; returns the bytes transferred.
int64_t KeepUp(TIdRemoteFileSystem& ARemote, const TIdTransferSettings& ASettings, const std::string& ARemoteRoot,
               const TIdSyncOptions& AOptions, const TSyncJob& AJob, TIdSyncLocalWatch& AWatch,
               TIdTransferQueue& AQueue, bool& AProblems) {
  TIdSyncKeeper keeper(AOptions, ARemoteRoot, AJob.Local);
  keeper.Verify = AJob.Verify;
  keeper.OpenSession = [&ASettings, &keeper] { return IdOpenRemoteSession(ASettings, keeper.StopSignal()); };
  int64_t bytes = 0;
  keeper.OnPlan = PrintRemarks;
  keeper.OnStep = [&bytes](const TIdSyncStep& AStep, const std::string& AError) {
    if (!AError.empty()) {
      std::cerr << PrintedPath(AStep) << ": " << EscapedMessage(AError) << "\n";
      return;
    }
    PrintDone(AStep, bytes);
  };
  keeper.OnBatchFailed = [](const std::string& AError) {
    std::cerr << "vondrel-transfer: " << EscapedMessage(AError) << "\n";
  };
  ARemote.SetStopSignal(keeper.StopSignal());
  const TStopOnSignals signals(keeper);
  std::cerr << "vondrel-transfer: watching " << Escaped(AJob.Local) << " for changes; stop with Ctrl-C\n";
  if (!keeper.Keep(ARemote, AWatch, AQueue)) AProblems = true;
  return bytes;
}

}  // namespace

bool IsSyncVerb(const std::string& AVerb) { return AVerb == "sync-down" || AVerb == "sync-up"; }

bool TakeSyncOption(std::vector<std::string>& AWords, TSyncArguments& AArgs) {
  const std::string word = AWords.front();
  size_t taken = 1;
  if (word == "--dry-run") {
    AArgs.DryRun = true;
  } else if (word == "--watch") {
    AArgs.Watch = true;
  } else if (word == "--delete") {
    AArgs.Delete = true;
  } else if (word == "--by" || word == "--exclude") {
    if (AWords.size() < 2) throw std::invalid_argument(word + " needs a value");
    const std::string& value = AWords[1];
    taken = 2;
    if (word == "--exclude") {
      if (value.empty()) throw std::invalid_argument("--exclude takes a pattern, not an empty one");
      AArgs.Excludes.push_back(value);
    } else if (value == "time") {
      AArgs.Compare = TIdSyncCompare::scTime;
    } else if (value == "size") {
      AArgs.Compare = TIdSyncCompare::scSize;
    } else if (value == "checksum") {
      AArgs.Compare = TIdSyncCompare::scChecksum;
    } else {
      throw std::invalid_argument("--by takes time, size or checksum, not '" + value + "'");
    }
  } else {
    return false;
  }
  AArgs.Given = true;
  AWords.erase(AWords.begin(), AWords.begin() + static_cast<std::ptrdiff_t>(taken));
  return true;
}

int64_t RunSync(TIdRemoteFileSystem& ARemote, const TIdTransferSettings& ASettings, const TSyncJob& AJob,
                bool& AProblems) {
  AProblems = false;
  TIdSyncOptions options;
  options.Direction = AJob.Upload ? TIdSyncDirection::sdUpload : TIdSyncDirection::sdDownload;
  options.Compare = AJob.Options.Compare;
  options.Delete = AJob.Options.Delete;
  options.Excludes = AJob.Options.Excludes;
  const int connections = std::max(AJob.Parallel, 1);

  // The queue's connections log in while the planner walks, as mirror's do.
  std::optional<TIdTransferQueue> queue;
  if (!AJob.Options.DryRun) {
    queue.emplace(ASettings, connections);
    queue->KeepTimes = true;
    queue->Verify = AJob.Verify;
    queue->OpenConnections();
  }

  // Watching starts before the first plan, so that no change made meanwhile is missed.
  std::optional<TIdSyncLocalWatch> watch;
  if (AJob.Options.Watch) watch.emplace(AJob.Local, options.Excludes);

  TIdSyncPlanner planner(options);
  planner.Connections = connections;
  // Each listing sent with its PASV: a round trip less a folder.
  if (connections > 1)
    planner.OpenConnection = [&ASettings](const std::shared_ptr<const TIdStopSignal>& AStop) {
      return IdOpenRemoteSession(ASettings, AStop, true);
    };
  const std::string remoteRoot = RemoteRoot(ARemote, AJob.Remote);
  const TIdSyncPlan plan = planner.Plan(ARemote, remoteRoot, AJob.Local);
  PrintRemarks(plan);
  if (AJob.Options.DryRun) {
    PrintPlan(plan);
    return 0;
  }
  // Nothing to move: the connections opened ahead go without waiting for their goodbyes.
  if (!Transfers(plan) && !watch) queue->Stop();
  int64_t bytes = CarryOut(plan, ARemote, remoteRoot, options, AJob, *queue, AProblems);
  if (watch) bytes += KeepUp(ARemote, ASettings, remoteRoot, options, AJob, *watch, *queue, AProblems);
  if (AJob.Verify && queue->Unverified())
    std::cerr << "vondrel-transfer: the server computes no checksums: nothing was verified\n";
  return bytes;
}
