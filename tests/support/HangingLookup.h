#pragma once
// Replaces the engine's name lookup, while it lives, with one that never
// answers until released: the window's wait for a slow name service can then
// be driven from a test. Destroying it releases every hanging lookup and
// waits until their worker threads are gone, so none outlives the test.

#include "IdResolver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>

class THangingLookup {
 public:
  THangingLookup() {
    FPrevious = TIdResolver::SetLookup([this](const std::string&) {
      std::unique_lock lock(FLock);
      ++FStarted;
      FChanged.notify_all();
      FChanged.wait(lock, [this] { return FReleased; });
      return TIdResolver::TAnswer{EAI_AGAIN, 0, {}};
    });
  }
  ~THangingLookup() {
    {
      std::lock_guard lock(FLock);
      FReleased = true;
    }
    FChanged.notify_all();
    TIdResolver::SetLookup(FPrevious);
    TIdResolver::WaitForWorkers(std::chrono::seconds(10));
  }
  THangingLookup(const THangingLookup&) = delete;
  THangingLookup& operator=(const THangingLookup&) = delete;

  // How many lookups have begun.
  int Started() {
    std::lock_guard lock(FLock);
    return FStarted;
  }

 private:
  TIdResolver::TLookup FPrevious;
  std::mutex FLock;
  std::condition_variable FChanged;
  int FStarted = 0;
  bool FReleased = false;
};
