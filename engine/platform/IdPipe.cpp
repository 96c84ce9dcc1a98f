#include "IdPipe.h"

#include <fcntl.h>
#include <unistd.h>

bool TIdPipe::Open(size_t ACapacity) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  FRead.Reset(ends[0]);
  FWrite.Reset(ends[1]);
  // The system may cap the size (pipe-max-size); the default room is then kept.
  ::fcntl(FWrite.Get(), F_SETPIPE_SZ, static_cast<int>(ACapacity));
  const int capacity = ::fcntl(FWrite.Get(), F_GETPIPE_SZ);
  FCapacity = capacity > 0 ? static_cast<size_t>(capacity) : 0;
  return FCapacity > 0;
}
