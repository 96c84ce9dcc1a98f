// A connection that dials a server: host, port, the local end to bind, and
// OpenConnection with its name lookup and time-limited connect.
#pragma once

#include "IdTCPConnection.h"
#include "IdWait.h"

#include <cstdint>
#include <string>

class TIdTCPClient : public TIdTCPConnection {
public:
  TIdTCPClient() = default;

  // Opens the connection to Host:Port within ATimeout ms, the name lookup
  // included: -1 or 0 for the default (120000 ms with the anti-freeze in
  // use, else an unbounded lookup and one blocking connect), -2 for no
  // limit. Reports "Resolving hostname %s." (names only), "Connecting to
  // %s." (the address) and "Connected.". The lookup and the connect wait
  // through TIdWait: the window stays alive, and CancelWait ends either.
  // Throws EIdAlreadyConnected (nothing changed); after any other failure the
  // socket is closed: EIdCouldNotBindSocket, EIdSocketError (lookup, bind,
  // blocking connect), EIdConnectException (a timed connect failed),
  // EIdConnectTimeout, EIdInvalidSocket, EIdConnClosedGracefully (CancelWait).
  virtual void OpenConnection(int32_t ATimeout = -1);

  // "127.0.0.1" for LOCALHOST in any letter case, a dotted quad itself,
  // otherwise the first IPv4 address that the name service (TIdResolver)
  // gives, waited for without limit.
  // Throws EIdSocketError with the lookup's number (11001 host not found ...).
  static std::string ResolveAddress(const std::string& AHost);
  // Whether AText is four fields split at the first three dots, each an integer 0..255.
  static bool IsDottedQuad(const std::string& AText);

  // Host name or dotted IPv4 address of the server.
  std::string Host;
  // Server port.
  int32_t Port = 0;
  // Local address to bind before connecting; empty means any.
  std::string BoundIP;
  // Local port to bind; 0 means any.
  int32_t BoundPort = 0;
  // Fired at the end of a successful OpenConnection.
  TNotifyEvent OnConnected;

  // The default connect limit with the anti-freeze in use, in ms.
  static constexpr int32_t DefaultConnectTimeout = 120000;

protected:
  // Binds, resolves, reports and connects the transport's socket.
  void ConnectTransport(TIdIOHandlerSocket& AIO, int32_t ATimeout);
  // As ResolveAddress, waiting until ADeadline at most and ending at once
  // when ACancel (null: nothing) is closed.
  // Throws EIdSocketError (the lookup failed), EIdConnectTimeout (ADeadline
  // passed), EIdConnClosedGracefully (ACancel closed: CancelWait).
  static std::string ResolveAddress(const std::string& AHost, const TIdFileDescriptor* ACancel,
                                    TIdWait::TDeadline ADeadline);
  // Completes a started connect by ADeadline (none: no limit), the window
  // alive meanwhile (TIdWait); returns as soon as the connect completes.
  // Throws EIdConnectTimeout, EIdConnectException, EIdConnClosedGracefully (CancelWait).
  void TimedConnect(TIdIOHandlerSocket& AIO, TIdWait::TDeadline ADeadline);
};
