#include "IdIOHandlerSocket.h"

#include "IdException.h"
#include "IdWait.h"

#include <poll.h>

void TIdIOHandlerSocket::Open() { FBinding = TIdSocketHandle(); }

bool TIdIOHandlerSocket::Readable(int AMSec) { return WaitFor(POLLIN, AMSec); }

bool TIdIOHandlerSocket::Writable(int AMSec) { return WaitFor(POLLOUT, AMSec); }

bool TIdIOHandlerSocket::WaitFor(short AEvents, int AMSec) {
  if (!Connected()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  TIdWaitItem item{&FBinding.Descriptor(), AEvents};
  TIdWaitResult result;
  try {
    result = TIdWait::Wait(item, TIdWait::After(AMSec < 0 ? -1 : AMSec));
  } catch (...) {
    // Leaving the wait this way leaves the awaited bytes unread; they must
    // never be taken for the answer to a later request.
    Close();
    throw;
  }
  // Closed by the anti-freeze's handler to end this wait (CancelWait).
  if (result == wrClosed) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  return result == wrReady;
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

int64_t TIdIOHandlerSocket::ReceiveToPipeNoWait(int APipe, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  return FBinding.ReceiveToPipeNoWait(APipe, ALen);
}
