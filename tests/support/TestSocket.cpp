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

sockaddr_in Address(const std::string& AIP, int APort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  if (inet_pton(AF_INET, AIP.c_str(), &addr.sin_addr) != 1) throw std::runtime_error("bad address " + AIP);
  return addr;
}

[[noreturn]] void Fail(const std::string& AWhat) {
  throw std::runtime_error(AWhat + " failed: errno " + std::to_string(errno));
}

int NewSocket() {
  int h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (h < 0) Fail("socket");
  int one = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  return h;
}

std::string Text(const sockaddr_in& AAddr) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &AAddr.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

TTestSocket::~TTestSocket() {
  if (FHandle >= 0) ::close(FHandle);
}

TTestSocket::TTestSocket(TTestSocket&& AOther) noexcept : FHandle(std::exchange(AOther.FHandle, -1)) {}

TTestSocket& TTestSocket::operator=(TTestSocket&& AOther) noexcept {
  if (this != &AOther) {
    if (FHandle >= 0) ::close(FHandle);
    FHandle = std::exchange(AOther.FHandle, -1);
  }
  return *this;
}

TTestSocket TTestSocket::Listen(const std::string& AIP, int APort) {
  TTestSocket s(NewSocket());
  sockaddr_in addr = Address(AIP, APort);
  if (::bind(s.FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) Fail("bind");
  if (::listen(s.FHandle, 16) < 0) Fail("listen");
  return s;
}

TTestSocket TTestSocket::Connect(const std::string& AIP, int APort, const std::string& AFromIP) {
  TTestSocket s(NewSocket());
  if (!AFromIP.empty()) {
    sockaddr_in from = Address(AFromIP, 0);
    if (::bind(s.FHandle, reinterpret_cast<sockaddr*>(&from), sizeof from) < 0) Fail("bind");
  }
  sockaddr_in addr = Address(AIP, APort);
  if (::connect(s.FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) Fail("connect");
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
  linger l{1, 0};
  ::setsockopt(FHandle, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(std::exchange(FHandle, -1));
}

void TTestSocket::ShutdownSend() {
  if (FHandle >= 0) ::shutdown(FHandle, SHUT_WR);
}

std::string TTestSocket::LocalAddress() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? Text(addr) : std::string();
}

int TTestSocket::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  return ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
}

std::string TTestSocket::PeerAddress() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  return ::getpeername(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? Text(addr) : std::string();
}

int TTestSocket::PeerPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  return ::getpeername(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
}
