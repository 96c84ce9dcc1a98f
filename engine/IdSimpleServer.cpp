/*
 * Waits for one incoming TCP connection and hands it to the I/O handler. WaitForConnection binds
 * and listens on demand, polls the listener in slices and moves the accepted socket into
 * FIOHandler's binding. The listener is closed on every way out of the wait loop, so the next wait
 * binds again.
 */
#include "IdSimpleServer.h"

#include "IdAntiFreeze.h"
#include "IdException.h"

#include <algorithm>
#include <chrono>

namespace {

// RFC 959 gives no figure; a small queue is plenty for one expected connection.
constexpr int KListenBacklog = 15;

}  // namespace

TIdSimpleServer::TIdSimpleServer() {
  FIOHandler = std::make_shared<TIdIOHandlerSocket>();
  FOwnsTransport = true;
}

TIdSimpleServer::~TIdSimpleServer() { StopListening(); }

// A listener that is already allocated is not bound again; a failed listen closes it, so a retry
// starts from a fresh socket.
void TIdSimpleServer::StartListening() {
  try {
    if (!FListener.HandleAllocated()) BindListener();
    if (!FListener.Listen(KListenBacklog)) RaiseSocketError(FListener.LastError());
    FListening = true;
  } catch (...) {
    StopListening();
    throw;
  }
}

void TIdSimpleServer::BindListener() {
  try {
    if (!FListener.Allocate()) throw EIdInvalidSocket(IdText::CannotAllocateSocket);
    if (!FListener.Bind(BoundIP, BoundPort)) {
      if (FListener.LastError() == 10048) throw EIdCouldNotBindSocket(IdText::CouldNotBindSocket);
      RaiseSocketError(FListener.LastError());
    }
  } catch (...) {
    FListener.CloseSocket();
    throw;
  }
}

bool TIdSimpleServer::PollListener(int AMSec) {
  const int rc = FListener.Select(AMSec);
  if (rc < 0) RaiseSocketError(FListener.LastError());
  return rc > 0;
}

bool TIdSimpleServer::WaitForConnection() {
  if (!FListening) StartListening();
  using Clock = std::chrono::steady_clock;
  const bool endless = ReadTimeout <= 0;
  // One deadline covers the whole wait, so slices and rejected peers do not extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : ReadTimeout);
  const int slice = TIdAntiFreeze::ReadSlice();
  try {
    for (;;) {
      // CancelWait, called between two polls, closes the listener; the wait then ends here with an
      // exception.
      if (!FListener.HandleAllocated()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
      int wait = slice > 0 ? slice : -1;
      if (!endless) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw EIdDataConnectionTimeout(IdText::DataConnectionTimeout);
        // With 250 ms left and a 100 ms slice this polls 100, 100, then about 50; without a slice
        // it polls for all the time left.
        wait = static_cast<int>(wait < 0 ? left : std::min<long long>(left, wait));
      }
      bool pending;
      {
        TWaitScope scope(*this);
        pending = PollListener(wait);
        if (!pending) {
          TIdAntiFreeze::DoProcess(true);
          continue;
        }
      }
      TIdSocketHandle accepted;
      if (!FListener.Accept(accepted)) {
        const int32_t err = FListener.LastError();
        if (err == 10035) continue;  // the peer gave up before we took it
        // An interrupted accept, or a handle that is no socket, ends the wait with false instead
        // of an exception.
        if (err == 10004 || err == 10038) break;
        RaiseSocketError(err);
      }
      // An empty AllowedPeerIP admits every peer; otherwise the two dotted texts must be
      // identical.
      if (!AllowedPeerIP.empty() && accepted.PeerAddress() != AllowedPeerIP) {
        // Not the server: whatever it sent is never read.
        accepted.Reset();
        continue;
      }
      FIOHandler->Binding() = std::move(accepted);
      ClearReceiveState();
      StopListening();
      return true;
    }
  } catch (...) {
    StopListening();
    throw;
  }
  StopListening();
  return false;
}

void TIdSimpleServer::CancelWait() {
  StopListening();
  TIdTCPConnection::CancelWait();
}

void TIdSimpleServer::StopListening() {
  FListener.CloseSocket();
  FListening = false;
}
