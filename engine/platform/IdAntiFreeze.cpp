#include "IdAntiFreeze.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

using Clock = TIdAntiFreeze::Clock;

std::mutex GRegistryLock;
// Every registered anti-freeze, oldest first; the last one is in use.
std::vector<TIdAntiFreeze*> GRegistry;
// The one in use; atomic because threads other than its own ask ShouldUse().
std::atomic<TIdAntiFreeze*> GAntiFreeze{nullptr};

// The cadence of the calling thread's engine work (only the anti-freeze's own
// thread ever processes messages, so one state per thread is all it needs).
struct TPacingState {
  int Depth = 0;
  // When messages are next to be processed.
  Clock::time_point Due{};
  // When the engine last ended a stretch of work or processed messages.
  Clock::time_point LastBusy{};
  // Due means nothing yet: no anti-freeze has paced this thread's work since
  // it was registered, so the next stretch starts the clock.
  bool Fresh = true;
  // The handler is running: an engine wait inside it must not run it again.
  bool Processing = false;
};
thread_local TPacingState GPacing;

TIdAntiFreeze* InUse() { return TIdAntiFreeze::ShouldUse() ? GAntiFreeze.load() : nullptr; }

}  // namespace

TIdAntiFreeze::TIdAntiFreeze() : FThread(std::this_thread::get_id()) {
  GPacing.Fresh = true;
  std::lock_guard lock(GRegistryLock);
  GRegistry.push_back(this);
  GAntiFreeze = this;
}

TIdAntiFreeze::~TIdAntiFreeze() {
  std::lock_guard lock(GRegistryLock);
  std::erase(GRegistry, this);
  GAntiFreeze = GRegistry.empty() ? nullptr : GRegistry.back();
}

void TIdAntiFreeze::Process() {
  if (OnProcess) OnProcess(ApplicationHasPriority);
}

std::chrono::milliseconds TIdAntiFreeze::Interval() const {
  return std::clamp(std::chrono::milliseconds(IdleTimeOut), MinInterval, MaxInterval);
}

TIdAntiFreeze* TIdAntiFreeze::Instance() { return GAntiFreeze; }

bool TIdAntiFreeze::ShouldUse() {
  TIdAntiFreeze* af = GAntiFreeze;
  return af && af->FThread == std::this_thread::get_id() && af->Active;
}

TIdAntiFreeze::TPacing::TPacing() {
  if (GPacing.Depth++ > 0) return;
  TIdAntiFreeze* af = InUse();
  if (!af) {
    GPacing.Fresh = true;
    return;
  }
  // Away from the network for longer than an interval, the engine has given
  // the window its own loop back: the clock starts again.
  const auto now = Clock::now();
  if (GPacing.Fresh || now - GPacing.LastBusy > af->Interval()) GPacing.Due = now + af->Interval();
  GPacing.Fresh = false;
}

TIdAntiFreeze::TPacing::~TPacing() {
  if (--GPacing.Depth == 0) GPacing.LastBusy = Clock::now();
}

std::optional<Clock::time_point> TIdAntiFreeze::TPacing::Due() const {
  if (!InUse()) return std::nullopt;
  return GPacing.Due;
}

bool TIdAntiFreeze::TPacing::Tick(bool AData) {
  TIdAntiFreeze* af = InUse();
  if (!af || GPacing.Processing) return false;
  if (Clock::now() < GPacing.Due && (af->OnlyWhenIdle || !AData)) return false;
  // Read before processing: the handler may even destroy the anti-freeze.
  const auto interval = af->Interval();
  struct TRestart {
    std::chrono::milliseconds Interval;
    // The next interval counts from the end of this processing, however it ended.
    ~TRestart() {
      GPacing.Processing = false;
      GPacing.LastBusy = Clock::now();
      GPacing.Due = GPacing.LastBusy + Interval;
    }
  } restart{interval};
  GPacing.Processing = true;
  af->Process();
  return true;
}
