// Host name lookups that never hold up the calling thread: each runs on a
// worker thread of its own, and the caller waits for the answer with TIdWait
// (Signal() becomes readable), so the window keeps repainting and a
// Disconnect ends the wait at once. The worker is detached; when its waiter
// has gone it still touches only the answer block that both share.
#pragma once

#include "IdFileDescriptor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TIdResolver {
public:
  // What a lookup found: the addresses (dotted quads and IPv6 literals) in
  // the order the system prefers them, or the getaddrinfo() error (EAI_*)
  // with the errno it left.
  struct TAnswer {
    int GaiError = 0;
    int Errno = 0;
    std::vector<std::string> Addresses;
  };
  // A lookup as the workers run it.
  using TLookup = std::function<TAnswer(const std::string& AHost)>;

  // Starts looking AHost up on a worker thread.
  // Throws EIdSocketError when no signal descriptor can be had.
  explicit TIdResolver(const std::string& AHost);
  // A running worker finishes on its own; its answer is dropped.
  ~TIdResolver() = default;
  TIdResolver(const TIdResolver&) = delete;
  TIdResolver& operator=(const TIdResolver&) = delete;

  // Becomes readable once the answer is there.
  const TIdFileDescriptor& Signal() const;
  // The answer; complete once Signal() is readable.
  TAnswer Answer() const;

  // The platform's name service (getaddrinfo, IPv6 and IPv4, each address once).
  static TAnswer SystemLookup(const std::string& AHost);
  // Makes new workers run ALookup instead (empty: the system's again) and
  // returns the one before: a seam for tests (a lookup that hangs).
  static TLookup SetLookup(TLookup ALookup);
  // Waits at most ATimeout until no worker runs any more; whether none does.
  // Lets a test that released a hanging lookup end with no thread left.
  static bool WaitForWorkers(std::chrono::milliseconds ATimeout);

private:
  struct TShared;
  std::shared_ptr<TShared> FShared;
};
