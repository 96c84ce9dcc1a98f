/*
 * Pairs an atomic flag with an eventfd, so that a stop is seen both by code that asks and by a
 * poll().
 */
#include "IdStopSignal.h"

#include "IdException.h"
#include "IdStack.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

TIdStopSignal::TIdStopSignal() {
  FSignal.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!FSignal) RaiseSocketError(TIdStack::LastError());
}

void TIdStopSignal::Raise() noexcept {
  FRaised = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FSignal.Get(), &one, sizeof one);
}

void TIdStopSignal::Clear() noexcept {
  FRaised = false;
  // One read resets the eventfd's count to zero, however often Raise wrote.
  uint64_t count = 0;
  // Non-blocking: nothing to take when it was not raised.
  [[maybe_unused]] const ssize_t n = ::read(FSignal.Get(), &count, sizeof count);
}
