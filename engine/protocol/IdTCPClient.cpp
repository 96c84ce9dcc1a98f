#include "IdTCPClient.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdResolver.h"
#include "IdStack.h"
#include "IdStrings.h"

#include <poll.h>

bool TIdTCPClient::IsDottedQuad(const std::string& AText) { return IdStrings::ParseDottedQuad(AText).has_value(); }

std::string TIdTCPClient::ResolveAddress(const std::string& AHost) { return ResolveAddress(AHost, nullptr, std::nullopt); }

std::string TIdTCPClient::ResolveAddress(const std::string& AHost, const TIdFileDescriptor* ACancel,
                                         TIdWait::TDeadline ADeadline) {
  if (IdStrings::EqualsNoCase(AHost, "LOCALHOST")) return "127.0.0.1";
  if (IsDottedQuad(AHost)) return AHost;
  // The name service may take seconds, or hang; the window must not.
  TIdResolver lookup(AHost);
  TIdWaitItem items[2] = {{&lookup.Signal(), POLLIN}, {ACancel, 0}};
  switch (TIdWait::Wait(items, ACancel ? 2 : 1, ADeadline)) {
    case wrReady:
      break;
    case wrTimeout:
      throw EIdConnectTimeout(IdText::ConnectTimeout);
    case wrClosed:
      throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  }
  const TIdResolver::TAnswer answer = lookup.Answer();
  if (answer.GaiError != 0) RaiseSocketError(TIdStack::WSErrorFromLookup(answer.GaiError, answer.Errno));
  return answer.Address;
}

void TIdTCPClient::OpenConnection(int32_t ATimeout) {
  if (!FIOHandler) {
    FIOHandler = std::make_shared<TIdIOHandlerSocket>();
    FOwnsTransport = true;
  } else if (FIOHandler->Connected()) {
    throw EIdAlreadyConnected(IdText::AlreadyConnected);
  }
  // A transport of our own reports to our own status handler.
  if (FOwnsTransport) FIOHandler->OnStatus = OnStatus;
  auto io = FIOHandler;
  try {
    io->Open();
    ClearReceiveState();
    ConnectTransport(*io, ATimeout);
    ReportStatus(hsConnected, Host);
    if (OnConnected) OnConnected(this);
  } catch (...) {
    CloseTransport();
    throw;
  }
}

void TIdTCPClient::ConnectTransport(TIdIOHandlerSocket& AIO, int32_t ATimeout) {
  TIdSocketHandle& socket = AIO.Binding();
  if (!socket.Allocate()) throw EIdInvalidSocket(IdText::CannotAllocateSocket);
  if ((!BoundIP.empty() || BoundPort != 0) && !socket.Bind(BoundIP, BoundPort)) {
    if (socket.LastError() == 10048) throw EIdCouldNotBindSocket(IdText::CouldNotBindSocket);
    RaiseSocketError(socket.LastError());
  }
  // One limit for the lookup and the connect together.
  const bool byDefault = ATimeout == -1 || ATimeout == 0;
  const bool timed = !byDefault || TIdAntiFreeze::ShouldUse();
  TIdWait::TDeadline deadline;
  if (byDefault && timed) deadline = TIdWait::After(DefaultConnectTimeout);
  if (!byDefault) deadline = TIdWait::After(ATimeout < 0 ? -1 : ATimeout);
  if (!IsDottedQuad(Host)) AIO.ReportStatus(hsResolving, Host);
  std::string address;
  {
    // A CancelWait closes the socket: that ends the lookup too.
    TWaitScope scope(*this);
    address = ResolveAddress(Host, &socket.Descriptor(), deadline);
  }
  AIO.ReportStatus(hsConnecting, address);
  if (!timed) {
    if (!socket.Connect(address, Port)) RaiseSocketError(socket.LastError());
    return;
  }
  if (!socket.StartConnect(address, Port)) TimedConnect(AIO, deadline);
}

void TIdTCPClient::TimedConnect(TIdIOHandlerSocket& AIO, TIdWait::TDeadline ADeadline) {
  TIdSocketHandle& socket = AIO.Binding();
  if (socket.LastError() != 10036) throw EIdConnectException(SocketErrorText(socket.LastError()));
  TWaitScope scope(*this);
  TIdWaitItem item{&socket.Descriptor(), POLLOUT};
  switch (TIdWait::Wait(item, ADeadline)) {
    case wrReady:
      break;
    case wrTimeout:
      socket.CloseSocket();
      throw EIdConnectTimeout(IdText::ConnectTimeout);
    case wrClosed:
      // The anti-freeze's handler closed the socket to end this wait (CancelWait).
      throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  }
  // Writable: the connect has ended; whether it succeeded is in SO_ERROR.
  if (socket.WaitConnect(0) != 1) throw EIdConnectException(SocketErrorText(socket.LastError()));
}
