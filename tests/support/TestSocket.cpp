/*
 * Wraps one TCP socket handle in a move-only owner for test peers. Listen, Connect and Accept
 * produce connected or listening sockets; setting one up throws on failure, while waiting, sending
 * and receiving report failure through their results. Receiving passes through WaitReadable first,
 * so a silent peer costs at most the given time rather than blocking the test. A handle of -1
 * means closed, and the closing methods and the destructor all respect it.
 */
#include "TestSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// A socket address for a dotted quad or an IPv6 literal.
struct TAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&Storage); }
  int Family() const { return Storage.ss_family; }
};

// Both pointers view the same storage, and the first family that parses AIP decides how it is
// filled. Nothing is resolved, so a host name such as "localhost" throws.
TAddress Address(const std::string& AIP, int APort) {
  TAddress a;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&a.Storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.Storage);
  if (inet_pton(AF_INET, AIP.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(APort));
    a.Length = sizeof *v4;
  } else if (inet_pton(AF_INET6, AIP.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(APort));
    a.Length = sizeof *v6;
  } else {
    throw std::runtime_error("bad address " + AIP);
  }
  return a;
}

// Reads errno, so it has to follow the failed call directly, before anything else can change it.
[[noreturn]] void Fail(const std::string& AWhat) {
  throw std::runtime_error(AWhat + " failed: errno " + std::to_string(errno));
}

int NewSocket(int AFamily) {
  int h = ::socket(AFamily, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h < 0) Fail("socket");
  // Lets a listener take a fixed port again while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return h;
}

// The address of one end of AHandle, empty and 0 when unknown.
std::pair<std::string, int> EndOf(int AHandle, bool APeer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* raw = reinterpret_cast<sockaddr*>(&addr);
  if ((APeer ? ::getpeername(AHandle, raw, &len) : ::getsockname(AHandle, raw, &len)) != 0) return {{}, 0};
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return {text, ntohs(v6->sin6_port)};
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
  inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return {text, ntohs(v4->sin_port)};
}

}  // namespace

TTestSocket::~TTestSocket() {
  if (FHandle >= 0) ::close(FHandle);
}

// The source is left at -1, so a handle has one owner and is closed once.
TTestSocket::TTestSocket(TTestSocket&& AOther) noexcept : FHandle(std::exchange(AOther.FHandle, -1)) {}

TTestSocket& TTestSocket::operator=(TTestSocket&& AOther) noexcept {
  if (this != &AOther) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = std::exchange(AOther.FHandle, -1);
  }
  return *this;
}

TTestSocket TTestSocket::Listen(const std::string& AIP, int APort) {
  TAddress addr = Address(AIP, APort);
  // Owned from here on, so the exception from Fail closes the handle.
  TTestSocket s(NewSocket(addr.Family()));
  if (::bind(s.FHandle, addr.Raw(), addr.Length) < 0) Fail("bind");
  if (::listen(s.FHandle, 16) < 0) Fail("listen");
  return s;
}

TTestSocket TTestSocket::Connect(const std::string& AIP, int APort, const std::string& AFromIP) {
  TAddress addr = Address(AIP, APort);
  TTestSocket s(NewSocket(addr.Family()));
  if (!AFromIP.empty()) {
    // Port 0 fixes only the source address and leaves the port to the system.
    TAddress from = Address(AFromIP, 0);
    if (::bind(s.FHandle, from.Raw(), from.Length) < 0) Fail("bind");
  }
  if (::connect(s.FHandle, addr.Raw(), addr.Length) < 0) Fail("connect");
  int one = 1;
  ::setsockopt(s.FHandle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

std::optional<TTestSocket> TTestSocket::Accept(std::chrono::milliseconds ATimeout) {
  if (WaitReadable(ATimeout) <= 0) return std::nullopt;
  int h = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
  if (h < 0) return std::nullopt;
  int one = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TTestSocket(h);
}

bool TTestSocket::SendAll(const std::string& ABytes) {
  size_t pos = 0;
  while (pos < ABytes.size()) {
    // MSG_NOSIGNAL makes a vanished peer an error result instead of a SIGPIPE that would end the
    // test process. A send may take only part: if 4 of 10 bytes go, the next round starts at byte
    // 4.
    ssize_t n = ::send(FHandle, ABytes.data() + pos, ABytes.size() - pos, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    pos += static_cast<size_t>(n);
  }
  return true;
}

int TTestSocket::WaitReadable(std::chrono::milliseconds ATimeout) {
  if (FHandle < 0) return -1;
  pollfd p{FHandle, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(ATimeout.count()));
  } while (rc < 0 && errno == EINTR);
  // A hang-up or socket error also counts as 1, since revents is not examined; the call that
  // follows finds out which it was.
  return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
}

std::optional<std::string> TTestSocket::ReceiveSome(std::chrono::milliseconds ATimeout) {
  if (WaitReadable(ATimeout) <= 0) return std::nullopt;
  char buffer[65536];
  ssize_t n;
  do {
    n = ::recv(FHandle, buffer, sizeof buffer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

std::string TTestSocket::ReceiveAll(std::chrono::milliseconds ATimeout) {
  std::string all;
  // One deadline covers all rounds: with 1000 ms, a block arriving after 300 ms leaves 700 for the
  // next. End of stream, timeout and failure all return what has come so far.
  auto deadline = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return all;
    auto some = ReceiveSome(left);
    if (!some || some->empty()) return all;
    all += *some;
  }
}

void TTestSocket::Close() {
  if (FHandle < 0) return;
  ::shutdown(FHandle, SHUT_WR);
  ::close(std::exchange(FHandle, -1));
}

void TTestSocket::Reset() {
  if (FHandle < 0) return;
  // Lingering for zero seconds makes close drop unsent data and send RST instead of the normal
  // FIN.
  linger l{1, 0};
  ::setsockopt(FHandle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(std::exchange(FHandle, -1));
}

// The handle stays open, so the peer's remaining bytes can still be received.
void TTestSocket::ShutdownSend() {
  if (FHandle >= 0) ::shutdown(FHandle, SHUT_WR);
}

std::string TTestSocket::LocalAddress() const { return EndOf(FHandle, false).first; }

int TTestSocket::LocalPort() const { return EndOf(FHandle, false).second; }

std::string TTestSocket::PeerAddress() const { return EndOf(FHandle, true).first; }

int TTestSocket::PeerPort() const { return EndOf(FHandle, true).second; }
