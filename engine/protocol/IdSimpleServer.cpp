#include "IdSimpleServer.h"

#include "IdException.h"

#include <poll.h>
#include <sys/socket.h>

namespace {

// RFC 959 gives no figure; a small queue is plenty for one expected connection.
constexpr int KListenBacklog = 15;

// A server connects, sends and closes before it sends its final reply, but
// a loaded machine may hand us that reply before the connection is ready to
// accept; a reply without a connection waits this long more for it.
constexpr int KLateConnectionGrace = 250;  // ms

TIdWait::TDeadline Earlier(TIdWait::TDeadline A, TIdWait::TDeadline B) {
  if (!A) return B;  // no deadline: wait for ever
  if (!B) return A;
  return std::min(*A, *B);
}

}  // namespace

TIdSimpleServer::TIdSimpleServer() {
  FIOHandler = std::make_shared<TIdIOHandlerSocket>();
  FOwnsTransport = true;
}

TIdSimpleServer::~TIdSimpleServer() { StopListening(); }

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
    // The family of the address to bind to: an IPv6 control connection gets an IPv6 listener.
    const int family = TIdSocketHandle::AddressFamily(BoundIP);
    if (!FListener.Allocate(family == AF_UNSPEC ? AF_INET : family))
      throw EIdInvalidSocket(IdText::CannotAllocateSocket);
    if (!FListener.Bind(BoundIP, BoundPort)) {
      if (FListener.LastError() == IdWSA::AddressInUse) throw EIdCouldNotBindSocket(IdText::CouldNotBindSocket);
      RaiseSocketError(FListener.LastError());
    }
  } catch (...) {
    FListener.CloseSocket();
    throw;
  }
}

int TIdSimpleServer::PollListener(TIdWait::TDeadline ADeadline, bool AWatchReplies) {
  // Held so that a CloseSession of the watched connection, run by the
  // anti-freeze's handler, cannot free the descriptor this wait looks at.
  const auto control = WatchedReplies && AWatchReplies ? WatchedReplies->IOHandler() : nullptr;
  // A reply already taken from the socket counts as arrived.
  if (control && !WatchedReplies->PendingInput().empty()) ADeadline = TIdWait::Clock::now();
  TIdWaitItem items[2] = {{&FListener.Descriptor(), POLLIN}, {control ? &control->Binding().Descriptor() : nullptr, POLLIN}};
  TWaitScope scope(*this);
  switch (TIdWait::Wait(items, control ? 2 : 1, ADeadline, FStop.get())) {
    case wrReady:
      break;
    case wrTimeout:
      return control && !WatchedReplies->PendingInput().empty() ? 2 : 0;
    case wrClosed:
      // Closed by the anti-freeze's handler to end this wait (CancelWait).
      throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
    case wrStopped:
      throw EIdTransferAborted(IdText::TransferAborted);
  }
  // The connection first: a server connects before it reports on the control connection.
  return items[0].REvents ? 1 : 2;
}

bool TIdSimpleServer::WaitForConnection() {
  if (!FListening) StartListening();
  const TIdWait::TDeadline deadline = TIdWait::After(AcceptTimeout > 0 ? AcceptTimeout : ReadTimeout > 0 ? ReadTimeout : -1);
  try {
    for (;;) {
      const int ready = PollListener(deadline);
      if (ready == 0) throw EIdDataConnectionTimeout(IdText::DataConnectionTimeout);
      // The server answered instead of connecting, or its connection is still on its way.
      if (ready == 2 && PollListener(Earlier(deadline, TIdWait::After(KLateConnectionGrace)), false) == 0) break;
      TIdSocketHandle accepted;
      if (!FListener.Accept(accepted)) {
        const int32_t err = FListener.LastError();
        if (err == IdWSA::WouldBlock) continue;  // the peer gave up before we took it
        if (err == IdWSA::Interrupted || err == IdWSA::NotSocket) break;
        RaiseSocketError(err);
      }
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
