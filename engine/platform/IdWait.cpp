#include "IdWait.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdStack.h"
#include "IdStopSignal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>

namespace {

using Clock = TIdWait::Clock;

constexpr size_t KMaxItems = 4;

bool AnyClosed(const TIdWaitItem* AItems, size_t ACount) {
  return std::any_of(AItems, AItems + ACount, [](const TIdWaitItem& i) { return !i.Fd || !i.Fd->Valid(); });
}

// Milliseconds from ANow until the earlier of the two moments, rounded up so
// that a wait never ends just before its moment; -1 when neither is set.
int PollTimeout(Clock::time_point ANow, TIdWait::TDeadline ADeadline, TIdWait::TDeadline ADue) {
  TIdWait::TDeadline until = ADeadline;
  if (ADue && (!until || *ADue < *until)) until = ADue;
  if (!until) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - ANow).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

}  // namespace

TIdWait::TDeadline TIdWait::After(int64_t AMSec) {
  if (AMSec < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(AMSec);
}

TIdWaitResult TIdWait::Wait(TIdWaitItem* AItems, size_t ACount, TDeadline ADeadline, const TIdStopSignal* AStop) {
  if (ACount > KMaxItems) throw EIdException("Too many descriptors to wait for.");
  TIdAntiFreeze::TPacing pacing;
  // The stop signal, when there is one, is watched after the items.
  std::array<pollfd, KMaxItems + 1> fds{};
  const size_t polled = AStop ? ACount + 1 : ACount;
  for (;;) {
    if (AnyClosed(AItems, ACount)) return wrClosed;
    if (AStop && AStop->Raised()) return wrStopped;
    for (size_t i = 0; i < ACount; ++i) {
      // A negative descriptor is skipped by poll(): watched for closing only.
      fds[i] = {AItems[i].Events ? AItems[i].Fd->Get() : -1, AItems[i].Events, 0};
      AItems[i].REvents = 0;
    }
    if (AStop) fds[ACount] = {AStop->Descriptor().Get(), POLLIN, 0};
    const int rc = ::poll(fds.data(), polled, PollTimeout(Clock::now(), ADeadline, pacing.Due()));
    if (rc < 0) {
      // Interrupted: the loop goes on towards the same absolute deadline.
      if (errno == EINTR) continue;
      RaiseSocketError(TIdStack::LastError());
    }
    if (AStop && fds[ACount].revents != 0) return wrStopped;
    const bool ready = rc > 0;
    if (!ready && ADeadline && Clock::now() >= *ADeadline) return wrTimeout;
    for (size_t i = 0; i < ACount; ++i) AItems[i].REvents = fds[i].revents;
    // By time, with or without data: a steady stream must not starve the window.
    if (pacing.Tick(ready) && AnyClosed(AItems, ACount)) return wrClosed;
    if (ready) return wrReady;
  }
}
