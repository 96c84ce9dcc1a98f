// A stop that another thread raises and every wait of a connection watches:
// the name lookup, the connect, the TLS handshake and every wait for a reply
// or for data (TIdWait). Once raised, the wait that runs and every later one
// ends at once (EIdTransferAborted), until the owner clears it. A connection
// that a stop ended is closed: the reply or data it waited for is never read.
//
// Raise and Raised may be called from any thread; Clear only by the thread
// that runs the connection, between two pieces of work.
#pragma once

#include "IdFileDescriptor.h"

#include <atomic>

class TIdStopSignal {
public:
  // Throws EIdSocketError when the system gives no descriptor for it.
  TIdStopSignal();
  TIdStopSignal(const TIdStopSignal&) = delete;
  TIdStopSignal& operator=(const TIdStopSignal&) = delete;

  // Ends the waits now running and every later one; raising twice is raising once.
  void Raise() noexcept;
  // Lets waits run again.
  void Clear() noexcept;
  bool Raised() const noexcept { return FRaised.load(); }
  // Readable while raised (an eventfd: a write never raises SIGPIPE).
  const TIdFileDescriptor& Descriptor() const { return FSignal; }

private:
  TIdFileDescriptor FSignal;
  std::atomic<bool> FRaised{false};
};
