/*
 * Wraps one IPv4 TCP socket descriptor and reports failures as Windows Sockets error numbers. A
 * client calls Allocate, then Connect, or StartConnect followed by WaitConnect to wait in steps; a
 * listener calls Allocate, Bind, Listen and Accept. A failing call stores its code in FLastError,
 * which later successes leave alone, so read it just after a failure. FHandle is -1 when no socket
 * is held, and a move passes the descriptor on, so a single object closes it.
 */
#include "IdSocketHandle.h"

#include "IdStack.h"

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

// Reads four decimal fields of 0 to 255 separated by dots. Each field is
// read as a decimal number, leading zeros included, the way the client
// decides that a host is a dotted address ("192.168.001.010" is
// 192.168.1.10); inet_pton would refuse such an address.
bool ParseDottedQuad(std::string_view AText, in_addr& AAddr) {
  uint32_t address = 0;
  for (int field = 0; field < 4; ++field) {
    size_t dot = field < 3 ? AText.find('.') : AText.size();
    if (dot == std::string_view::npos) return false;
    std::string_view digits = AText.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so the end check refuses leftovers such as the 4.5
    // that 1.2.3.4.5 leaves for the last field.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value > 255) return false;
    address = (address << 8) | value;
    AText.remove_prefix(field < 3 ? dot + 1 : dot);
  }
  AAddr.s_addr = htonl(address);
  return true;
}

// An empty AIP means every local interface. APort must fit in 16 bits, since the cast keeps just
// the low ones.
bool MakeAddress(const std::string& AIP, int APort, sockaddr_in& AAddr) {
  AAddr = {};
  AAddr.sin_family = AF_INET;
  AAddr.sin_port = htons(static_cast<uint16_t>(APort));
  if (AIP.empty()) {
    AAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  return ParseDottedQuad(AIP, AAddr.sin_addr);
}

std::string AddressText(const sockaddr_in& AAddr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &AAddr.sin_addr, text, sizeof text);
  return text;
}

void SetBlocking(int AHandle, bool ABlocking) {
  int flags = fcntl(AHandle, F_GETFL, 0);
  fcntl(AHandle, F_SETFL, ABlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// poll() on one descriptor, retried on EINTR with the time left (a signal
// must neither cut the wait short nor, repeated, stretch it without end).
int PollOne(int AHandle, short AEvents, int AMSec, short& ARevents) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(AMSec, 0));
  pollfd p{AHandle, AEvents, 0};
  int wait = AMSec;
  int rc;
  while ((rc = ::poll(&p, 1, wait)) < 0 && errno == EINTR) {
    if (AMSec < 0) continue;
    // Rounding up keeps a remainder such as 0.4 ms from becoming a zero wait, which would end the
    // poll early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    wait = static_cast<int>(std::max<decltype(left)>(left, 0));
  }
  ARevents = p.revents;
  return rc;
}

}  // namespace

TIdSocketHandle::~TIdSocketHandle() noexcept {
  // Don't retry close on EINTR: the descriptor is released either way.
  if (FHandle >= 0) ::close(FHandle);
}

TIdSocketHandle::TIdSocketHandle(TIdSocketHandle&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, -1)), FLastError(AOther.FLastError) {}

TIdSocketHandle& TIdSocketHandle::operator=(TIdSocketHandle&& AOther) noexcept {
  if (this != &AOther) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = std::exchange(AOther.FHandle, -1);
    FLastError = AOther.FLastError;
  }
  return *this;
}

// Must run directly after the failed call, before anything else changes errno. Returning false
// lets callers join the test and the failure in one expression.
bool TIdSocketHandle::Fail() {
  FLastError = TIdStack::LastError();
  return false;
}

bool TIdSocketHandle::Allocate() {
  CloseSocket();
  FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return FHandle >= 0 || Fail();
}

bool TIdSocketHandle::Bind(const std::string& AIP, int APort) {
  sockaddr_in addr;
  if (!MakeAddress(AIP, APort, addr)) {
    // No system call has failed here, so errno says nothing and the code is set by hand.
    FLastError = 10049;  // cannot assign requested address
    return false;
  }
  return ::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || Fail();
}

bool TIdSocketHandle::Listen(int ABacklog) { return ::listen(FHandle, ABacklog) == 0 || Fail(); }

bool TIdSocketHandle::Accept(TIdSocketHandle& AClient) {
  int h = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (h < 0) return Fail();
  SetBlocking(h, true);
  // Assigning an empty handle closes any socket AClient still held; after a failed accept AClient
  // is left untouched.
  AClient = TIdSocketHandle();
  AClient.FHandle = h;
  return true;
}

// False with FLastError 10036 means the attempt is under way, not refused: the socket stays
// non-blocking until WaitConnect sees it succeed.
bool TIdSocketHandle::StartConnect(const std::string& AIP, int APort) {
  sockaddr_in addr;
  if (!MakeAddress(AIP, APort, addr)) {
    FLastError = 10049;
    return false;
  }
  SetBlocking(FHandle, false);
  if (::connect(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SetBlocking(FHandle, true);
    return true;
  }
  return Fail();
}

// Returns 1 when connected, 0 when time ran out while the attempt still goes on, and -1 on
// failure.
int TIdSocketHandle::WaitConnect(int AMSec) {
  short revents = 0;
  int rc = PollOne(FHandle, POLLOUT, AMSec, revents);
  if (rc < 0) return Fail(), -1;
  if (rc == 0) return 0;
  // Writable means the attempt has ended, not that it succeeded; SO_ERROR holds the outcome.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return Fail(), -1;
  if (err != 0) {
    FLastError = TIdStack::WSErrorFromErrno(err);
    return -1;
  }
  SetBlocking(FHandle, true);
  return 1;
}

bool TIdSocketHandle::Connect(const std::string& AIP, int APort) {
  if (StartConnect(AIP, APort)) return true;
  if (FLastError != 10036) return false;
  return WaitConnect(-1) == 1;
}

// A result of 1 also covers a closed or failed connection, which the next Receive then reports.
int TIdSocketHandle::Select(int AMSec) {
  short revents = 0;
  int rc = PollOne(FHandle, POLLIN, AMSec, revents);
  if (rc < 0) return Fail(), -1;
  return rc > 0 ? 1 : 0;
}

int TIdSocketHandle::SelectWrite(int AMSec) {
  short revents = 0;
  int rc = PollOne(FHandle, POLLOUT, AMSec, revents);
  if (rc < 0) return Fail(), -1;
  return rc > 0 ? 1 : 0;
}

int64_t TIdSocketHandle::Receive(void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    n = ::recv(FHandle, ABuffer, ALen, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

// May take fewer bytes than ALen, so the caller has to send the rest. MSG_NOSIGNAL turns a write
// to a closed connection into error 10058 instead of a SIGPIPE, which by default ends the process.
int64_t TIdSocketHandle::Send(const void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    n = ::send(FHandle, ABuffer, ALen, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

// With nothing to read this returns -1 and sets FLastError to 10035, even on a blocking socket; 0
// means the peer has closed its side.
int64_t TIdSocketHandle::ReceiveNoWait(void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    n = ::recv(FHandle, ABuffer, ALen, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

int64_t TIdSocketHandle::SendNoWait(const void* ABuffer, size_t ALen) {
  ssize_t n;
  do {
    n = ::send(FHandle, ABuffer, ALen, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fail();
  return n;
}

void TIdSocketHandle::CloseSocket() noexcept {
  if (FHandle < 0) return;
  ::shutdown(FHandle, SHUT_WR);
  ::close(std::exchange(FHandle, -1));
}

void TIdSocketHandle::Reset() noexcept {
  if (FHandle < 0) return;
  // Lingering for zero seconds makes close drop unsent data and reset the connection instead of
  // ending it in order.
  linger l{1, 0};
  ::setsockopt(FHandle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(std::exchange(FHandle, -1));
}

std::string TIdSocketHandle::LocalAddress() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (FHandle < 0 || ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return {};
  return AddressText(addr);
}

// After a bind to port 0 this yields the port the system chose; 0 also stands for no socket or a
// failed query.
int TIdSocketHandle::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (FHandle < 0 || ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return 0;
  return ntohs(addr.sin_port);
}

std::string TIdSocketHandle::PeerAddress() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (FHandle < 0 || ::getpeername(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return {};
  return AddressText(addr);
}

int TIdSocketHandle::PeerPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (FHandle < 0 || ::getpeername(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return 0;
  return ntohs(addr.sin_port);
}
