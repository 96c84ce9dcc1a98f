#pragma once
// Whether this machine has the IPv6 loopback address (::1): tests of IPv6
// sessions skip with a clear message where it is missing (some containers
// and CI machines run without IPv6).

#include "TestSocket.h"

#include <stdexcept>

inline bool HasLoopback6() {
  try {
    TTestSocket::Listen("::1", 0);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Skips the calling test when ::1 cannot be listened on.
#define SKIP_WITHOUT_LOOPBACK6()                                                   \
  do {                                                                             \
    if (!HasLoopback6()) GTEST_SKIP() << "no IPv6 loopback address (::1) here"; \
  } while (0)
