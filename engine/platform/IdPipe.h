// A kernel pipe that carries received bytes from a socket to a file inside
// the system (splice), so that they never pass through this process.
#pragma once

#include "IdFileDescriptor.h"

#include <cstddef>

class TIdPipe {
public:
  TIdPipe() = default;

  // Creates the pipe (both ends non-blocking, close-on-exec) and asks for
  // room for ACapacity bytes; false when the system gives no pipe. A smaller
  // room than asked is no failure: Capacity() tells what it got.
  bool Open(size_t ACapacity);
  // The ends, -1 before Open.
  int ReadEnd() const { return FRead.Get(); }
  int WriteEnd() const { return FWrite.Get(); }
  // Bytes the pipe holds at most.
  size_t Capacity() const { return FCapacity; }

private:
  TIdFileDescriptor FRead;
  TIdFileDescriptor FWrite;
  size_t FCapacity = 0;
};
