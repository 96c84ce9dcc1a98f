#include "IdIOHandlerSocket.h"

#include "IdAntiFreeze.h"
#include "IdException.h"

#include <algorithm>

void TIdIOHandlerSocket::Open() { FBinding = TIdSocketHandle(); }

bool TIdIOHandlerSocket::Readable(int AMSec) {
  if (!Connected()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  int slice = TIdAntiFreeze::ReadSlice();
  bool endless = AMSec < 0;
  if (slice <= 0) {
    int rc = FBinding.Select(endless ? -1 : AMSec);
    if (rc < 0) RaiseSocketError(FBinding.LastError());
    return rc > 0;
  }
  // A finite wait's first slice is the remainder, the others a whole slice.
  int remaining = endless ? 0 : AMSec;
  int wait = endless ? slice : (remaining % slice ? remaining % slice : std::min(slice, remaining));
  for (;;) {
    int rc = FBinding.Select(wait);
    if (rc < 0) RaiseSocketError(FBinding.LastError());
    if (rc > 0) {
      ProcessMessages(false);
      return true;
    }
    if (!endless) {
      remaining -= wait;
      if (remaining <= 0) return false;
    }
    ProcessMessages(true);
    wait = slice;
  }
}

void TIdIOHandlerSocket::ProcessMessages(bool AIdle) {
  try {
    TIdAntiFreeze::DoProcess(AIdle);
  } catch (...) {
    // Leaving the wait this way leaves the awaited bytes unread; they must
    // never be taken for the answer to a later request.
    Close();
    throw;
  }
  // The handler may have closed the socket to end this wait.
  if (!Connected()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
}

bool TIdIOHandlerSocket::Writable(int AMSec) {
  if (!Connected()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  int slice = TIdAntiFreeze::ReadSlice();
  bool endless = AMSec < 0;
  if (slice <= 0) {
    int rc = FBinding.SelectWrite(endless ? -1 : AMSec);
    if (rc < 0) RaiseSocketError(FBinding.LastError());
    return rc > 0;
  }
  int remaining = endless ? 0 : AMSec;
  for (;;) {
    int wait = endless ? slice : std::min(slice, remaining);
    int rc = FBinding.SelectWrite(wait);
    if (rc < 0) RaiseSocketError(FBinding.LastError());
    if (rc > 0) return true;
    if (!endless) {
      remaining -= wait;
      if (remaining <= 0) return false;
    }
    ProcessMessages(true);
  }
}

int64_t TIdIOHandlerSocket::Recv(void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  return FBinding.Receive(ABuffer, ALen);
}

int64_t TIdIOHandlerSocket::Send(const void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  return FBinding.Send(ABuffer, ALen);
}

void TIdIOHandlerSocket::Close() { FBinding.CloseSocket(); }

int64_t TIdIOHandlerSocket::SendNoWait(const void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  return FBinding.SendNoWait(ABuffer, ALen);
}

int64_t TIdIOHandlerSocket::RecvNoWait(void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  return FBinding.ReceiveNoWait(ABuffer, ALen);
}
