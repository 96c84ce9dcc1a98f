// TIdSimpleServer: the listener of an active-mode data connection (RFC 959
// PORT). It listens on one local port, takes the one connection that the
// server opens to it, and is then a connection like any other.
#pragma once

#include "IdTCPConnection.h"
#include "IdWait.h"

#include <cstdint>
#include <string>

class TIdSimpleServer : public TIdTCPConnection {
public:
  // Creates the listener with its own transport; nothing is bound yet.
  TIdSimpleServer();
  // Closes the accepted connection and the listening socket, if open.
  ~TIdSimpleServer() override;

  // Binds (when not bound yet) and listens with a backlog of 15.
  // Throws what BindListener throws, or EIdSocketError when listening fails;
  // the listening socket is closed first.
  virtual void StartListening();
  // Allocates the listening socket and binds it to BoundIP:BoundPort.
  // Throws EIdInvalidSocket, EIdCouldNotBindSocket (address in use), EIdSocketError.
  virtual void BindListener();
  // Waits for the server's connection and accepts it; the listening socket
  // is closed afterwards. A connection from any address other than
  // AllowedPeerIP (when set) is closed unread and the wait goes on. The wait
  // keeps the window responsive, ends after AcceptTimeout (when not 0; else
  // after ReadTimeout, when not 0), and
  // ends without a connection when a reply arrives on WatchedReplies.
  // Returns whether a connection was accepted.
  // Throws EIdDataConnectionTimeout, EIdConnClosedGracefully (CancelWait
  // closed the listener), EIdSocketError.
  virtual bool WaitForConnection();
  // Closes the listening socket and the accepted connection: a wait on either ends at once.
  void CancelWait() override;

  // The listening socket: after BindListener its local address and port are
  // the ones to announce.
  const TIdSocketHandle& ListenBinding() const { return FListener; }
  // Whether the listener is listening.
  bool Listening() const { return FListening; }

  // The local address to bind to, a dotted quad or an IPv6 literal (empty:
  // any IPv4 address).
  std::string BoundIP;
  // The local port to bind to (0: one the system chooses).
  int32_t BoundPort = 0;
  // How long WaitForConnection waits for the connection, in ms; 0: ReadTimeout decides.
  int32_t AcceptTimeout = 0;
  // The only address a connection is taken from (empty: any); the FTP
  // engine sets the control connection's peer, so no third party can feed
  // or receive a transfer.
  std::string AllowedPeerIP;
  // A connection whose incoming reply ends the wait (the FTP control
  // connection: a server that cannot connect says so there); none by default.
  TIdTCPConnection* WatchedReplies = nullptr;

private:
  // Waits until ADeadline for a pending connection or a watched reply: 1 a
  // connection is pending, 2 only a reply arrived, 0 neither. AWatchReplies
  // false: the listener alone (1 or 0).
  // Throws EIdConnClosedGracefully (CancelWait), EIdSocketError, and what
  // the anti-freeze's handler throws.
  int PollListener(TIdWait::TDeadline ADeadline, bool AWatchReplies = true);
  // Closes the listening socket.
  void StopListening();

  TIdSocketHandle FListener;
  bool FListening = false;
};
