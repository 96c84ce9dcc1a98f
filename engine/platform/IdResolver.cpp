/*
 * Runs a host name lookup on a detached thread and hands the answer back through a block that
 * waiter and worker share. The constructor creates an eventfd and starts the worker, which stores
 * its answer under the block's lock and then writes to the eventfd; the caller waits for that
 * descriptor to become readable and fetches the answer. The lookup function and the count of
 * running workers are process-wide, each under its own lock.
 */
#include "IdResolver.h"

#include "IdException.h"
#include "IdStack.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <utility>
#include <thread>
#include <unistd.h>

namespace {

std::mutex GLookupLock;
TIdResolver::TLookup GLookup;

std::mutex GWorkersLock;
std::condition_variable GWorkersDone;
int GWorkers = 0;

// Returns a copy, so the lock is free again before the lookup runs and one that hangs cannot block
// SetLookup.
TIdResolver::TLookup CurrentLookup() {
  std::lock_guard lock(GLookupLock);
  return GLookup ? GLookup : TIdResolver::TLookup(&TIdResolver::SystemLookup);
}

}  // namespace

// What the waiter and the worker share; whichever lets go last frees it.
struct TIdResolver::TShared {
  // An eventfd: unlike a pipe, writing to it never raises SIGPIPE, even when
  // the waiter has gone.
  TIdFileDescriptor Signal;
  mutable std::mutex Lock;
  TAnswer Answer;
};

TIdResolver::TIdResolver(const std::string& AHost) : FShared(std::make_shared<TShared>()) {
  FShared->Signal.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!FShared->Signal) RaiseSocketError(TIdStack::LastError());
  TLookup lookup = CurrentLookup();
  std::function<void()> work = [shared = FShared, lookup, host = AHost] {
    TAnswer answer;
    try {
      answer = lookup(host);
    } catch (...) {
      // An exception leaving the thread's function would end the program, so the waiter gets it as
      // EAI_FAIL.
      answer.GaiError = EAI_FAIL;
    }
    std::lock_guard lock(shared->Lock);
    // Stored before the eventfd is written, so a waiter woken by the signal finds the answer
    // complete.
    shared->Answer = std::move(answer);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(shared->Signal.Get(), &one, sizeof one);
  };
  {
    std::lock_guard lock(GWorkersLock);
    // Counted before the thread exists, so WaitForWorkers cannot see zero while a worker is still
    // starting.
    ++GWorkers;
  }
  try {
    // The thread gets a copy of work; if it cannot be started, the original is still there for the
    // catch branch.
    std::thread([work]() mutable {
      work();
      // The block is released first: after this nothing of the worker's is touched.
      work = nullptr;
      std::lock_guard lock(GWorkersLock);
      --GWorkers;
      GWorkersDone.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the lookup runs here, as it would have without one.
    {
      std::lock_guard lock(GWorkersLock);
      --GWorkers;
    }
    work();
  }
}

const TIdFileDescriptor& TIdResolver::Signal() const { return FShared->Signal; }

TIdResolver::TAnswer TIdResolver::Answer() const {
  std::lock_guard lock(FShared->Lock);
  return FShared->Answer;
}

TIdResolver::TAnswer TIdResolver::SystemLookup(const std::string& AHost) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo would list an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  TAnswer answer;
  answer.GaiError = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
  answer.Errno = errno;
  if (answer.GaiError != 0) return answer;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    } else if (a->ai_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    if (std::find(answer.Addresses.begin(), answer.Addresses.end(), text) == answer.Addresses.end())
      answer.Addresses.emplace_back(text);
  }
  ::freeaddrinfo(found);
  // A result without an IPv4 or IPv6 address becomes an error, so GaiError 0 here means at least
  // one address.
  if (answer.Addresses.empty()) answer.GaiError = EAI_NONAME;
  return answer;
}

TIdResolver::TLookup TIdResolver::SetLookup(TLookup ALookup) {
  std::lock_guard lock(GLookupLock);
  return std::exchange(GLookup, std::move(ALookup));
}

bool TIdResolver::WaitForWorkers(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(GWorkersLock);
  return GWorkersDone.wait_for(lock, ATimeout, [] { return GWorkers == 0; });
}
