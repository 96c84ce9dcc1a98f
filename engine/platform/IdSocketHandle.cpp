/*
 * Wraps the socket calls of one TCP descriptor and turns their errno failures into Windows Sockets
 * numbers. A handle is allocated for one address family, and Bind and StartConnect build their
 * address for that family. A connect runs non-blocking: StartConnect begins it, WaitConnect
 * collects its result and puts the socket back into blocking mode, and Connect chains the two.
 * Waits go through PollOne, transfers retry when a signal interrupts them, and Fail records an
 * error, which it must do before another call changes errno.
 */
#include "IdSocketHandle.h"
#include "IdException.h"

#include "IdStack.h"
#include "IdStrings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// The socket address for AIP:APort in AFamily; false when AIP is not an
// address of that family.
bool MakeAddress(const std::string& AIP, int APort, int AFamily, sockaddr_storage& AAddr, socklen_t& ALen) {
  AAddr = {};
  const auto port = htons(static_cast<uint16_t>(APort));
  if (AFamily == AF_INET6) {
    auto& addr = reinterpret_cast<sockaddr_in6&>(AAddr);
    addr.sin6_family = AF_INET6;
    addr.sin6_port = port;
    ALen = sizeof addr;
    if (AIP.empty()) {
      addr.sin6_addr = in6addr_any;
      return true;
    }
    return inet_pton(AF_INET6, AIP.c_str(), &addr.sin6_addr) == 1;
  }
  auto& addr = reinterpret_cast<sockaddr_in&>(AAddr);
  addr.sin_family = AF_INET;
  addr.sin_port = port;
  ALen = sizeof addr;
  if (AIP.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  // Read the way the client decides that a host is a dotted address, leading
  // zeros included; inet_pton would refuse "192.168.001.010".
  const std::optional<uint32_t> address = IdStrings::ParseDottedQuad(AIP);
  if (!address) return false;
  // ParseDottedQuad gives the address in host byte order, the socket address wants network order.
  addr.sin_addr.s_addr = htonl(*address);
  return true;
}

std::string AddressText(const sockaddr_storage& AAddr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (AAddr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(AAddr).sin6_addr, text, sizeof text);
  } else if (AAddr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(AAddr).sin_addr, text, sizeof text);
  }
  return text;
}

int PortOf(const sockaddr_storage& AAddr) {
  if (AAddr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(AAddr).sin6_port);
  if (AAddr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(AAddr).sin_port);
  return 0;
}

// The local (or, with APeer, the remote) end of AHandle; family AF_UNSPEC when unknown.
sockaddr_storage EndOf(const TIdFileDescriptor& AFd, bool APeer) {
  // A closed descriptor skips the system call; AF_UNSPEC then makes AddressText return an empty
  // text and PortOf 0.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* raw = reinterpret_cast<sockaddr*>(&addr);
  if (!AFd || (APeer ? ::getpeername(AFd.Get(), raw, &len) : ::getsockname(AFd.Get(), raw, &len)) < 0)
    addr.ss_family = AF_UNSPEC;
  return addr;
}

void SetBlocking(int AHandle, bool ABlocking) {
  // Reads the flags first so that the descriptor's other status flags survive the change.
  int flags = fcntl(AHandle, F_GETFL, 0);
  fcntl(AHandle, F_SETFL, ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// poll() on one descriptor, retried on EINTR with the time left (a signal
// must neither cut the wait short nor, repeated, stretch it without end).
int PollOne(int AHandle, short AEvents, int AMSec, short& ARevents) {
  using Clock = std::chrono::steady_clock;
  // A negative AMSec waits without limit and never consults this deadline; the clamp only keeps it
  // well-formed.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(AMSec, 0));
  pollfd p{AHandle, AEvents, 0};
  int wait = AMSec;
  int rc;
  while ((rc = ::poll(&p, 1, wait)) < 0 && errno == EINTR) {
    if (AMSec < 0) continue;
    // Rounded up so the wait does not end early: interrupted after 30.2 of 100 ms, 69.8 are left
    // and poll gets 70. Once the deadline has passed the clamp gives 0, because a negative number
    // would make poll wait without limit.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    wait = static_cast<int>(std::max<decltype(left)>(left, 0));
  }
  ARevents = p.revents;
  return rc;
}

}  // namespace

bool TIdSocketHandle::Fail() {
  FLastError = TIdStack::LastError();
  return false;
}

int TIdSocketHandle::AddressFamily(const std::string& AIP) {
  // The dotted quad is tried first, with the parser MakeAddress uses, so a text classed as IPv4
  // here is also accepted there, leading zeros included.
  if (IdStrings::ParseDottedQuad(AIP)) return AF_INET;
  in6_addr address;
  return inet_pton(AF_INET6, AIP.c_str(), &address) == 1 ? AF_INET6 : AF_UNSPEC;
}

bool TIdSocketHandle::Allocate(int AFamily) {
  CloseSocket();
  // Any family other than AF_INET6 falls back to IPv4, so FFamily always names one that
  // MakeAddress can build.
  FFamily = AFamily == AF_INET6 ? AF_INET6 : AF_INET;
  FFd.Reset(::socket(FFamily, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  return FFd.Valid() || Fail();
}

bool TIdSocketHandle::Bind(const std::string& AIP, int APort) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(AIP, APort, FFamily, addr, len)) {
    // No system call has failed here and errno says nothing, so the number is set directly.
    FLastError = IdWSA::AddressNotAvailable;  // cannot assign requested address
    return false;
  }
  return ::bind(FFd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 || Fail();
}

bool TIdSocketHandle::Listen(int ABacklog) { return ::listen(FFd.Get(), ABacklog) == 0 || Fail(); }

bool TIdSocketHandle::Accept(TIdSocketHandle& AClient) {
  int h = ::accept4(FFd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (h < 0) return Fail();
  SetBlocking(h, true);
  AClient = TIdSocketHandle();
  AClient.FFd.Reset(h);
  AClient.FFamily = FFamily;
  return true;
}

// False has two meanings that LastError() tells apart: 10036 says the connect is under way and
// WaitConnect must follow, another number that it failed. While it is under way the socket stays
// non-blocking.
bool TIdSocketHandle::StartConnect(const std::string& AIP, int APort) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeAddress(AIP, APort, FFamily, addr, len)) {
    FLastError = IdWSA::AddressNotAvailable;
    return false;
  }
  SetBlocking(FFd.Get(), false);
  if (::connect(FFd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0) {
    SetBlocking(FFd.Get(), true);
    return true;
  }
  return Fail();
}

int TIdSocketHandle::WaitConnect(int AMSec) {
  short revents = 0;
  int rc = PollOne(FFd.Get(), POLLOUT, AMSec, revents);
  if (rc < 0) return Fail(), -1;
  if (rc == 0) return 0;
  // Writable means only that the attempt has ended, well or badly; SO_ERROR holds the outcome. A
  // refused connect also wakes the poll, and its code arrives in err rather than errno, hence the
  // direct conversion instead of Fail.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(FFd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) < 0) return Fail(), -1;
  if (err != 0) {
    FLastError = TIdStack::WSErrorFromErrno(err);
    return -1;
  }
  SetBlocking(FFd.Get(), true);
  return 1;
}

bool TIdSocketHandle::Connect(const std::string& AIP, int APort) {
  if (StartConnect(AIP, APort)) return true;
  if (FLastError != IdWSA::InProgress) return false;
  // WaitConnect(-1) cannot expire, so anything but 1 is a failure whose number is already in
  // FLastError.
  return WaitConnect(-1) == 1;
}

int TIdSocketHandle::Select(int AMSec) {
  short revents = 0;
  int rc = PollOne(FFd.Get(), POLLIN, AMSec, revents);
  if (rc < 0) return Fail(), -1;
  // An error or hang-up on the socket also counts as ready; the receive that follows then reports
  // it.
  return rc > 0 ? 1 : 0;
}

int TIdSocketHandle::SelectWrite(int AMSec) {
  short revents = 0;
  int rc = PollOne(FFd.Get(), POLLOUT, AMSec, revents);
  if (rc < 0) return Fail(), -1;
  return rc > 0 ? 1 : 0;
}

int64_t TIdSocketHandle::Receive(void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    n = ::recv(FFd.Get(), ABuffer, ALen, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

int64_t TIdSocketHandle::Send(const void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed connection into an EPIPE failure instead of a SIGPIPE
    // that could end the process.
    n = ::send(FFd.Get(), ABuffer, ALen, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

int64_t TIdSocketHandle::ReceiveNoWait(void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    // MSG_DONTWAIT holds for this one call, so the descriptor stays in blocking mode for Receive
    // and Send.
    n = ::recv(FFd.Get(), ABuffer, ALen, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

int64_t TIdSocketHandle::SendNoWait(const void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    n = ::send(FFd.Get(), ABuffer, ALen, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

int64_t TIdSocketHandle::ReceiveToPipeNoWait(int APipe, size_t ALen) {
  // splice() waits on a blocking socket whatever its flags say: it is asked
  // only once the socket is known to be readable.
  short revents = 0;
  // A zero timeout only asks and never waits; with nothing to read the caller gets 10035, just as
  // from ReceiveNoWait.
  const int ready = PollOne(FFd.Get(), POLLIN, 0, revents);
  if (ready < 0) return Fail(), -1;
  if (ready == 0) {
    FLastError = IdWSA::WouldBlock;
    return -1;
  }
  ssize_t n;
  do {
    // SPLICE_F_NONBLOCK covers the pipe's side: a full pipe fails the call instead of holding it
    // up. Fewer bytes than ALen may move, so callers go by the count.
    n = ::splice(FFd.Get(), nullptr, APipe, nullptr, ALen, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

bool TIdSocketHandle::SetReceiveLowWater(int ABytes) {
  if (::setsockopt(FFd.Get(), SOL_SOCKET, SO_RCVLOWAT, &ABytes, sizeof ABytes) == 0) return true;
  return Fail();
}

void TIdSocketHandle::CloseSocket() noexcept {
  // Closing twice is harmless, and Allocate relies on this when it starts from an unallocated
  // handle.
  if (!FFd) return;
  ::shutdown(FFd.Get(), SHUT_WR);
  FFd.Close();
}

void TIdSocketHandle::Reset() noexcept {
  if (!FFd) return;
  // Lingering switched on with a time of 0 makes close drop unsent data and send a reset instead
  // of the orderly end.
  linger l{1, 0};
  ::setsockopt(FFd.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
  FFd.Close();
}

// The address is asked of the system on each call, not remembered, so after a close it is empty.
std::string TIdSocketHandle::LocalAddress() const { return AddressText(EndOf(FFd, false)); }

int TIdSocketHandle::LocalPort() const { return PortOf(EndOf(FFd, false)); }

std::string TIdSocketHandle::PeerAddress() const { return AddressText(EndOf(FFd, true)); }

int TIdSocketHandle::PeerPort() const { return PortOf(EndOf(FFd, true)); }
