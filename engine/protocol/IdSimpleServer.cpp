#include "IdSimpleServer.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdStack.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace {

// RFC 959 gives no figure; a small queue is plenty for one expected connection.
constexpr int KListenBacklog = 15;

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

int TIdSimpleServer::PollListener(int AMSec) {
  const int control = WatchedReplies && WatchedReplies->IOHandler() ? WatchedReplies->IOHandler()->Binding().Handle() : -1;
  if (control < 0) {
    const int rc = FListener.Select(AMSec);
    if (rc < 0) RaiseSocketError(FListener.LastError());
    return rc > 0 ? 1 : 0;
  }
  // A reply already taken from the socket counts as arrived.
  if (!WatchedReplies->PendingInput().empty()) AMSec = 0;
  pollfd fds[2] = {{FListener.Handle(), POLLIN, 0}, {control, POLLIN, 0}};
  int rc;
  do {
    rc = ::poll(fds, 2, AMSec);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) RaiseSocketError(TIdStack::LastError());
  // The connection first: a server connects before it reports on the control connection.
  if (fds[0].revents) return 1;
  return (fds[1].revents || !WatchedReplies->PendingInput().empty()) ? 2 : 0;
}

bool TIdSimpleServer::WaitForConnection() {
  if (!FListening) StartListening();
  using Clock = std::chrono::steady_clock;
  const bool endless = ReadTimeout <= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : ReadTimeout);
  const int slice = TIdAntiFreeze::ReadSlice();
  try {
    for (;;) {
      if (!FListener.HandleAllocated()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
      int wait = slice > 0 ? slice : -1;
      if (!endless) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) throw EIdDataConnectionTimeout(IdText::DataConnectionTimeout);
        wait = static_cast<int>(wait < 0 ? left : std::min<long long>(left, wait));
      }
      int ready;
      {
        TWaitScope scope(*this);
        ready = PollListener(wait);
        if (ready == 0) {
          TIdAntiFreeze::DoProcess(true);
          continue;
        }
      }
      if (ready == 2) break;  // the server answered instead of connecting
      TIdSocketHandle accepted;
      if (!FListener.Accept(accepted)) {
        const int32_t err = FListener.LastError();
        if (err == 10035) continue;  // the peer gave up before we took it
        if (err == 10004 || err == 10038) break;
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
