#include "IdFileDescriptor.h"

#include <unistd.h>

void TIdFileDescriptor::Reset(int AFd) noexcept {
  Close();
  FFd = AFd;
}

bool TIdFileDescriptor::Close() noexcept {
  if (FFd < 0) return true;
  // Never retried on EINTR: the descriptor is released either way, and a
  // retry could close one that another thread has just been given.
  return ::close(std::exchange(FFd, -1)) == 0;
}
