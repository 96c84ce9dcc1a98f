#include "IdTCPClient.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdStack.h"
#include "IdStrings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

constexpr int KConnectSlice = 125;

}  // namespace

bool TIdTCPClient::IsDottedQuad(const std::string& AText) { return IdStrings::ParseDottedQuad(AText).has_value(); }

std::string TIdTCPClient::ResolveAddress(const std::string& AHost) {
  if (IdStrings::EqualsNoCase(AHost, "LOCALHOST")) return "127.0.0.1";
  if (IsDottedQuad(AHost)) return AHost;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(AHost.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) RaiseSocketError(TIdStack::WSErrorFromLookup(rc == 0 ? EAI_NONAME : rc, errno));
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  ::freeaddrinfo(found);
  return text;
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
  if (!IsDottedQuad(Host)) AIO.ReportStatus(hsResolving, Host);
  std::string address = ResolveAddress(Host);
  AIO.ReportStatus(hsConnecting, address);
  if (ATimeout == -1 || ATimeout == 0) {
    if (TIdAntiFreeze::ShouldUse()) {
      if (!socket.StartConnect(address, Port)) TimedConnect(AIO, DefaultConnectTimeout);
    } else if (!socket.Connect(address, Port)) {
      RaiseSocketError(socket.LastError());
    }
    return;
  }
  if (!socket.StartConnect(address, Port)) TimedConnect(AIO, ATimeout);
}

void TIdTCPClient::TimedConnect(TIdIOHandlerSocket& AIO, int32_t ALimit) {
  TIdSocketHandle& socket = AIO.Binding();
  if (socket.LastError() != 10036) throw EIdConnectException(SocketErrorText(socket.LastError()));
  int slice = KConnectSlice;
  if (TIdAntiFreeze::ShouldUse()) slice = std::min(slice, TIdAntiFreeze::Instance()->IdleTimeOut);
  slice = std::max(slice, 1);
  using Clock = std::chrono::steady_clock;
  const bool endless = ALimit == -2 || ALimit < 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(endless ? 0 : ALimit);
  TWaitScope scope(*this);
  for (;;) {
    int wait = slice;
    if (!endless) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<long long>(left, 0, slice));
    }
    // Returns as soon as the connect completes; the slice only bounds how
    // long the window goes without processing its messages.
    int rc = socket.WaitConnect(wait);
    if (rc > 0) return;
    if (rc < 0) throw EIdConnectException(SocketErrorText(socket.LastError()));
    if (!endless && Clock::now() >= deadline) {
      socket.CloseSocket();
      throw EIdConnectTimeout(IdText::ConnectTimeout);
    }
    TIdAntiFreeze::DoProcess(true);
    // The handler may have closed the socket to end this wait (CancelWait).
    if (!socket.HandleAllocated()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  }
}
