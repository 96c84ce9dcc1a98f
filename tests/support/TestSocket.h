// A plain blocking TCP socket (IPv4 or IPv6) for test peers (the scripted server, its
// data connections, hand-made clients). Independent of the engine's own
// socket code, so the engine is tested against something else.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class TTestSocket {
public:
  TTestSocket() = default;
  explicit TTestSocket(int AHandle) : FHandle(AHandle) {}
  ~TTestSocket();
  TTestSocket(TTestSocket&& AOther) noexcept;
  TTestSocket& operator=(TTestSocket&& AOther) noexcept;
  TTestSocket(const TTestSocket&) = delete;
  TTestSocket& operator=(const TTestSocket&) = delete;

  // A socket listening on AIP:APort (a dotted quad or an IPv6 literal; port
  // 0: one the system chooses). Throws std::runtime_error.
  static TTestSocket Listen(const std::string& AIP = "127.0.0.1", int APort = 0);
  // A socket connected to AIP:APort, bound first to AFromIP when given. Throws std::runtime_error.
  static TTestSocket Connect(const std::string& AIP, int APort, const std::string& AFromIP = {});

  // Waits up to ATimeout for a connection on a listening socket; empty when none came.
  std::optional<TTestSocket> Accept(std::chrono::milliseconds ATimeout);
  // Sends every byte (false when the peer is gone).
  bool SendAll(const std::string& ABytes);
  // Waits up to ATimeout for bytes: 1 data or end of stream ready, 0 nothing yet, -1 failure.
  int WaitReadable(std::chrono::milliseconds ATimeout);
  // Receives what is there (waiting up to ATimeout): the bytes, "" at end of stream, nullopt on timeout or failure.
  std::optional<std::string> ReceiveSome(std::chrono::milliseconds ATimeout);
  // Receives until the peer closes or ATimeout passes; the bytes received.
  std::string ReceiveAll(std::chrono::milliseconds ATimeout);

  // Shuts the sending side down, then closes.
  void Close();
  // Closes abruptly: the peer sees a connection reset.
  void Reset();
  // Shuts down the sending side only (the peer sees the end of the stream).
  void ShutdownSend();

  bool IsOpen() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  std::string LocalAddress() const;
  int LocalPort() const;
  std::string PeerAddress() const;
  int PeerPort() const;

private:
  int FHandle = -1;
};
