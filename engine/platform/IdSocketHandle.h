// One TCP socket descriptor, IPv4 or IPv6: move-only, -1 when closed. Every
// failing call returns -1 (or false) and leaves the Windows Sockets number of
// the failure in LastError(); nothing here throws or raises SIGPIPE.
// Addresses are texts: a dotted quad ("192.0.2.7") or an IPv6 literal
// without brackets ("2001:db8::1").
#pragma once

#include "IdFileDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

class TIdSocketHandle {
public:
  // Move-only through its descriptor; destroying it closes the socket
  // (without shutting it down first).
  TIdSocketHandle() = default;

  // Creates a TCP socket of AFamily (AF_INET or AF_INET6, close-on-exec);
  // false on failure.
  bool Allocate(int AFamily = AF_INET);
  // The family the socket was allocated with.
  int Family() const { return FFamily; }
  // AF_INET for a dotted quad, AF_INET6 for an IPv6 literal, AF_UNSPEC for
  // anything else (a name to look up).
  static int AddressFamily(const std::string& AIP);
  // Whether a socket is allocated.
  bool HandleAllocated() const { return FFd.Valid(); }
  // The descriptor, -1 when closed.
  int Handle() const { return FFd.Get(); }
  // Its owner, for waits (TIdWait) that must notice the socket being closed.
  const TIdFileDescriptor& Descriptor() const { return FFd; }

  // Binds to AIP (empty: any address of the socket's family) and APort (0:
  // any port); false on failure (10049 for an address of another family).
  bool Bind(const std::string& AIP, int APort);
  // Starts listening with the given backlog; false on failure.
  bool Listen(int ABacklog = 1);
  // Takes a pending connection into AClient; false on failure (10035 when none is pending).
  bool Accept(TIdSocketHandle& AClient);

  // Starts a non-blocking connect to the address; true when it
  // completed at once, false with LastError() 10036 while it is under way.
  bool StartConnect(const std::string& AIP, int APort);
  // Waits up to AMSec ms (-1: without limit) for a started connect: 1 when
  // it completed, 0 when still under way, -1 when it failed (LastError()).
  int WaitConnect(int AMSec);
  // A blocking connect to the address; false on failure.
  bool Connect(const std::string& AIP, int APort);

  // Waits up to AMSec ms (-1: without limit) until a receive (or an accept)
  // would not block: 1 ready, 0 expired, -1 failure.
  int Select(int AMSec);
  // Waits up to AMSec ms (-1: without limit) until a send would take bytes:
  // 1 ready, 0 expired, -1 failure.
  int SelectWrite(int AMSec);
  // Receives at most ALen bytes: the count, 0 when the peer closed, -1 on failure.
  int64_t Receive(void* ABuffer, size_t ALen);
  // As Receive, but never blocks: -1 with LastError() 10035 when nothing is there yet.
  int64_t ReceiveNoWait(void* ABuffer, size_t ALen);
  // Sends at most ALen bytes: the count accepted, -1 on failure. Never raises SIGPIPE.
  int64_t Send(const void* ABuffer, size_t ALen);
  // As Send, but never blocks: -1 with LastError() 10035 when nothing fits now.
  int64_t SendNoWait(const void* ABuffer, size_t ALen);
  // As ReceiveNoWait, but the bytes go into the pipe APipe (its write end)
  // inside the system (splice): the count, 0 when the peer closed, -1 on failure.
  int64_t ReceiveToPipeNoWait(int APipe, size_t ALen);
  // How many received bytes make the socket readable for a wait (SO_RCVLOWAT;
  // the end of the stream always does, receives take what is there anyway);
  // false on failure.
  bool SetReceiveLowWater(int ABytes);
  // Shuts the sending direction down, then closes the socket.
  void CloseSocket() noexcept;
  // Closes the socket abruptly: the peer sees a reset (used by tests and aborts).
  void Reset() noexcept;

  // Local and peer address (a dotted quad or an IPv6 literal) and port;
  // empty and 0 when unknown.
  std::string LocalAddress() const;
  int LocalPort() const;
  std::string PeerAddress() const;
  int PeerPort() const;

  // The Windows Sockets number of the last failure of this handle.
  int32_t LastError() const { return FLastError; }

private:
  bool Fail();
  TIdFileDescriptor FFd;
  int FFamily = AF_INET;
  int32_t FLastError = 0;
};
