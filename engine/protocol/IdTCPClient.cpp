/*
 * Dials a server over a transport that the connection already has or that is created on demand.
 * OpenConnection drives the sequence: a socket is allocated and bound first, then the host is
 * resolved, then the resulting addresses are tried in turn. The lookup and the timed connects
 * share one deadline, and each such wait watches the socket's descriptor, so closing that socket
 * ends the wait. Failures travel as exceptions up to OpenConnection, which closes the transport
 * before passing them on.
 */
#include "IdTCPClient.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdResolver.h"
#include "IdStack.h"
#include "IdStopSignal.h"
#include "IdStrings.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

bool TIdTCPClient::IsDottedQuad(const std::string& AText) { return IdStrings::ParseDottedQuad(AText).has_value(); }

std::string TIdTCPClient::ResolveAddress(const std::string& AHost) {
  // Taking front() relies on ResolveAddresses turning an empty answer into an error.
  return ResolveAddresses(AHost, nullptr, std::nullopt).front();
}

std::vector<std::string> TIdTCPClient::ResolveAddresses(const std::string& AHost, const TIdFileDescriptor* ACancel,
                                                        TIdWait::TDeadline ADeadline, const TIdStopSignal* AStop) {
  if (IdStrings::EqualsNoCase(AHost, "LOCALHOST")) return {"127.0.0.1"};
  if (TIdSocketHandle::AddressFamily(AHost) != AF_UNSPEC) return {AHost};
  // The name service may take seconds, or hang; the window must not.
  TIdResolver lookup(AHost);
  // The second item asks for no events: it is there only so that closing ACancel ends the wait.
  // Without ACancel the count passed below is 1, which leaves the null item out.
  TIdWaitItem items[2] = {{&lookup.Signal(), POLLIN}, {ACancel, 0}};
  switch (TIdWait::Wait(items, ACancel ? 2 : 1, ADeadline, AStop)) {
    case wrReady:
      break;
    case wrTimeout:
      throw EIdConnectTimeout(IdText::ConnectTimeout);
    case wrClosed:
      throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
    case wrStopped:
      throw EIdTransferAborted(IdText::TransferAborted);
  }
  TIdResolver::TAnswer answer = lookup.Answer();
  // A lookup that succeeds with no addresses counts as "name not found", so callers can rely on at
  // least one entry.
  if (answer.GaiError == 0 && answer.Addresses.empty()) answer.GaiError = EAI_NONAME;
  if (answer.GaiError != 0) RaiseSocketError(TIdStack::WSErrorFromLookup(answer.GaiError, answer.Errno));
  return std::move(answer.Addresses);
}

void TIdTCPClient::OpenConnection(int32_t ATimeout) {
  if (!FIOHandler) {
    FIOHandler = std::make_shared<TIdIOHandlerSocket>();
    FIOHandler->SetStopSignal(FStop);
    FOwnsTransport = true;
  } else if (FIOHandler->Connected()) {
    // Thrown before the try block, so the catch below cannot close the connection that is already
    // open.
    throw EIdAlreadyConnected(IdText::AlreadyConnected);
  }
  // A transport of our own reports to our own status handler.
  if (FOwnsTransport) FIOHandler->OnStatus = OnStatus;
  // Keeps the transport alive if a handler calls CloseSession, which may reset FIOHandler, while
  // the connect still uses it.
  auto io = FIOHandler;
  try {
    io->Open();
    // An earlier close leaves FConnectionClosed set, and perhaps unread bytes; uncleared, the new
    // connection would be taken for a closed one.
    ClearReceiveState();
    ConnectTransport(*io, ATimeout);
    ReportStatus(hsConnected, Host);
    // Still inside the try: an exception from this handler closes the new connection too.
    if (OnConnected) OnConnected(this);
  } catch (...) {
    CloseTransport();
    throw;
  }
}

namespace {

// The message when every one of several addresses failed: how many, and the
// last one with its failure.
std::string AllAddressesFailed(const std::string& AHost, size_t ACount, const std::string& ALast,
                               const std::string& AFailure) {
  return "Could not connect to any of the " + std::to_string(ACount) + " addresses of " + AHost +
         "; the last one, " + ALast + ", failed with: " + AFailure;
}

}  // namespace

void TIdTCPClient::AllocateSocket(TIdSocketHandle& ASocket, int AFamily) {
  if (!ASocket.Allocate(AFamily)) throw EIdInvalidSocket(IdText::CannotAllocateSocket);
  // Either setting alone is enough to bind: an empty BoundIP with BoundPort 5000 still fixes the
  // local port.
  if ((!BoundIP.empty() || BoundPort != 0) && !ASocket.Bind(BoundIP, BoundPort)) {
    if (ASocket.LastError() == IdWSA::AddressInUse) throw EIdCouldNotBindSocket(IdText::CouldNotBindSocket);
    RaiseSocketError(ASocket.LastError());
  }
}

void TIdTCPClient::ConnectTransport(TIdIOHandlerSocket& AIO, int32_t ATimeout) {
  TIdSocketHandle& socket = AIO.Binding();
  const int boundFamily = TIdSocketHandle::AddressFamily(BoundIP);
  int family = TIdSocketHandle::AddressFamily(Host);
  // For a host name the family is only a first guess, taken from BoundIP or else IPv4;
  // ConnectFirst replaces the socket when an address turns out to be of another family.
  if (family == AF_UNSPEC) family = boundFamily == AF_UNSPEC ? AF_INET : boundFamily;
  // The socket exists before the lookup: a CancelWait closes it, and that ends the lookup too.
  AllocateSocket(socket, family);
  // One limit for the lookup and all the connects together.
  const bool byDefault = ATimeout == -1 || ATimeout == 0;
  // A blocking connect would not notice a stop.
  const bool timed = !byDefault || TIdAntiFreeze::ShouldUse() || FStop;
  // Left empty, the deadline means no limit. An ATimeout of 5000 gives 5 seconds, -1 with a stop
  // signal set gives 120000 ms, and -2 is handed to After as -1.
  TIdWait::TDeadline deadline;
  if (byDefault && timed) deadline = TIdWait::After(DefaultConnectTimeout);
  if (!byDefault) deadline = TIdWait::After(ATimeout < 0 ? -1 : ATimeout);
  if (TIdSocketHandle::AddressFamily(Host) == AF_UNSPEC) AIO.ReportStatus(hsResolving, Host);
  std::vector<std::string> addresses;
  {
    // While the scope lives, an exchange started by a handler on this connection fails as busy. It
    // ends before the connects, since TimedConnect opens its own.
    TWaitScope scope(*this);
    addresses = ResolveAddresses(Host, &socket.Descriptor(), deadline, FStop.get());
  }
  ConnectFirst(AIO, ReachableFrom(boundFamily, std::move(addresses)), timed, deadline);
}

std::vector<std::string> TIdTCPClient::ReachableFrom(int ABoundFamily, std::vector<std::string> AAddresses) {
  // A bound local address can only reach addresses of its own family.
  if (ABoundFamily == AF_UNSPEC) return AAddresses;
  std::vector<std::string> reachable;
  for (const std::string& a : AAddresses)
    if (TIdSocketHandle::AddressFamily(a) == ABoundFamily) reachable.push_back(a);
  // An empty list would make ConnectFirst return without connecting or throwing, so with no match
  // all addresses are tried and the failure is reported.
  return reachable.empty() ? AAddresses : reachable;
}

void TIdTCPClient::ConnectFirst(TIdIOHandlerSocket& AIO, const std::vector<std::string>& AAddresses, bool ATimed,
                                TIdWait::TDeadline ADeadline) {
  TIdSocketHandle& socket = AIO.Binding();
  for (size_t i = 0; i < AAddresses.size(); ++i) {
    const std::string& address = AAddresses[i];
    const int addressFamily = TIdSocketHandle::AddressFamily(address);
    // Only the first address can use the socket that ConnectTransport allocated, and only if the
    // family fits; a socket whose connect failed cannot be portably reused. For a name giving an
    // IPv6 and then an IPv4 address, an initial IPv4 socket is replaced before both attempts.
    if (i > 0 || (addressFamily != AF_UNSPEC && addressFamily != socket.Family())) {
      // Closed by a handler (CancelWait) while the last attempt failed: no further attempt.
      if (!socket.HandleAllocated()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
      AllocateSocket(socket, addressFamily);
    }
    AIO.ReportStatus(hsConnecting, address);
    const bool last = i + 1 == AAddresses.size();
    try {
      ConnectAddress(AIO, address, ATimed, ADeadline);
      return;
    } catch (const EIdConnectException& e) {
      if (!last) continue;
      // A single address keeps its original exception and text; the summary is only for several.
      if (AAddresses.size() == 1) throw;
      throw EIdConnectException(AllAddressesFailed(Host, AAddresses.size(), address, e.Message()));
    } catch (const EIdSocketError& e) {
      if (!last) continue;
      if (AAddresses.size() == 1) throw;
      // The summary replaces the text but keeps the last attempt's error code for callers that
      // test it.
      throw EIdSocketError(e.SocketErrorCode, AllAddressesFailed(Host, AAddresses.size(), address, e.Message()));
    }
  }
}

void TIdTCPClient::ConnectAddress(TIdIOHandlerSocket& AIO, const std::string& AAddress, bool ATimed,
                                  TIdWait::TDeadline ADeadline) {
  TIdSocketHandle& socket = AIO.Binding();
  if (!ATimed) {
    if (!socket.Connect(AAddress, Port)) RaiseSocketError(socket.LastError());
    return;
  }
  // True means the connect completed at once. False covers both a connect in progress and an
  // immediate failure, which TimedConnect tells apart.
  if (!socket.StartConnect(AAddress, Port)) TimedConnect(AIO, ADeadline);
}

void TIdTCPClient::TimedConnect(TIdIOHandlerSocket& AIO, TIdWait::TDeadline ADeadline) {
  TIdSocketHandle& socket = AIO.Binding();
  // Reads the error that StartConnect left behind, so no other call on this socket may come
  // between the two.
  if (socket.LastError() != IdWSA::InProgress) throw EIdConnectException(SocketErrorText(socket.LastError()));
  TWaitScope scope(*this);
  TIdWaitItem item{&socket.Descriptor(), POLLOUT};
  switch (TIdWait::Wait(item, ADeadline, FStop.get())) {
    case wrReady:
      break;
    case wrTimeout:
      socket.CloseSocket();
      throw EIdConnectTimeout(IdText::ConnectTimeout);
    case wrClosed:
      // The anti-freeze's handler closed the socket to end this wait (CancelWait).
      throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
    case wrStopped:
      socket.CloseSocket();
      throw EIdTransferAborted(IdText::TransferAborted);
  }
  // Writable: the connect has ended; whether it succeeded is in SO_ERROR.
  if (socket.WaitConnect(0) != 1) throw EIdConnectException(SocketErrorText(socket.LastError()));
}
