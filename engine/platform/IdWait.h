// The engine's one way of waiting: poll() on one or more descriptors until
// one is ready, an absolute deadline passes, or a watched descriptor is
// closed. On the anti-freeze's thread the window's messages are processed at
// the anti-freeze's cadence meanwhile, whether or not data arrives; the time
// that takes counts against the deadline.
//
// Cancelling: a handler run during the wait (the window's Disconnect or
// close) ends it by closing one of the watched descriptors (a connection's
// CancelWait or CloseSession does that); the wait notices it as soon as the
// handler returns. A signal (EINTR) neither shortens nor stretches the wait.
// From another thread a wait is ended by raising the stop signal it watches
// (TIdStopSignal): a worker's connection has one.
#pragma once

#include "IdFileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>

class TIdStopSignal;

// One descriptor that a wait watches. Its owner is read again after every run
// of the message processing: a descriptor closed meanwhile ends the wait.
struct TIdWaitItem {
  const TIdFileDescriptor* Fd = nullptr;
  // POLLIN or POLLOUT; 0 watches the descriptor only for being closed.
  short Events = 0;
  // What poll() reported for it when the wait ended ready.
  short REvents = 0;
};

// How a wait ended.
enum TIdWaitResult {
  wrReady,    // a descriptor is ready (see the items' REvents)
  wrTimeout,  // the deadline passed
  wrClosed,   // a watched descriptor was closed (the wait was cancelled)
  wrStopped,  // the stop signal was raised
};

class TIdWait {
public:
  using Clock = std::chrono::steady_clock;
  // The moment a wait gives up; none means without limit.
  using TDeadline = std::optional<Clock::time_point>;

  // AMSec milliseconds from now; a negative value means without limit.
  static TDeadline After(int64_t AMSec);
  // Waits until an item is ready for its Events, ADeadline passes, an item
  // is closed or AStop (null: none) is raised. An item that is already
  // closed, or a stop already raised, ends the wait at once; a deadline that
  // has passed still looks once whether an item is ready.
  // Throws EIdSocketError when poll() fails; whatever the message processing
  // throws (the caller decides what that leaves of its connection).
  static TIdWaitResult Wait(TIdWaitItem* AItems, size_t ACount, TDeadline ADeadline,
                            const TIdStopSignal* AStop = nullptr);
  // One item.
  static TIdWaitResult Wait(TIdWaitItem& AItem, TDeadline ADeadline, const TIdStopSignal* AStop = nullptr) {
    return Wait(&AItem, 1, ADeadline, AStop);
  }
};
