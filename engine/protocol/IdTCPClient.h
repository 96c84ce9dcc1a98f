// A connection that dials a server: host, port, the local end to bind, and
// OpenConnection with its name lookup and time-limited connect.
#pragma once

#include "IdTCPConnection.h"
#include "IdWait.h"

#include <cstdint>
#include <string>
#include <vector>

class TIdTCPClient : public TIdTCPConnection {
public:
  TIdTCPClient() = default;

  // Opens the connection to Host:Port within ATimeout ms, the name lookup
  // included: -1 or 0 for the default (120000 ms with the anti-freeze in
  // use or a stop signal set, else an unbounded lookup and blocking
  // connects), -2 for no limit. Host is a name, a dotted quad or an IPv6 literal without
  // brackets ("::1"). A name may give several addresses, IPv6 and IPv4:
  // they are tried in the system's order until one connects, all within the
  // one limit; a refused or unreachable address passes on to the next.
  // Reports "Resolving hostname %s." (names only), "Connecting to %s." (each
  // address tried) and "Connected.". The lookup and the connect wait
  // through TIdWait: the window stays alive, and CancelWait or the stop
  // signal ends either.
  // Throws EIdAlreadyConnected (nothing changed); after any other failure the
  // socket is closed: EIdCouldNotBindSocket, EIdSocketError (lookup, bind,
  // blocking connect), EIdConnectException (a timed connect failed; when
  // several addresses were tried, the text names their count and the last
  // address with its failure), EIdConnectTimeout, EIdInvalidSocket,
  // EIdConnClosedGracefully (CancelWait), EIdTransferAborted (the stop signal).
  virtual void OpenConnection(int32_t ATimeout = -1);

  // The first of ResolveAddresses, waited for without limit.
  // Throws EIdSocketError with the lookup's number (11001 host not found ...).
  static std::string ResolveAddress(const std::string& AHost);
  // Whether AText is four fields split at the first three dots, each an integer 0..255.
  static bool IsDottedQuad(const std::string& AText);

  // Host name, dotted IPv4 address or IPv6 literal (no brackets) of the server.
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
  // "127.0.0.1" for LOCALHOST in any letter case, a dotted quad or an IPv6
  // literal itself, otherwise every address that the name service
  // (TIdResolver) gives, in its order; waiting until ADeadline at most and
  // ending at once when ACancel (null: nothing) is closed or AStop (null:
  // none) raised.
  // Throws EIdSocketError (the lookup failed), EIdConnectTimeout (ADeadline
  // passed), EIdConnClosedGracefully (ACancel closed: CancelWait),
  // EIdTransferAborted (AStop).
  static std::vector<std::string> ResolveAddresses(const std::string& AHost, const TIdFileDescriptor* ACancel,
                                                   TIdWait::TDeadline ADeadline,
                                                   const TIdStopSignal* AStop = nullptr);
  // Allocates the transport's socket for AFamily and binds it to BoundIP and BoundPort.
  // Throws EIdInvalidSocket, EIdCouldNotBindSocket, EIdSocketError.
  void AllocateSocket(TIdSocketHandle& ASocket, int AFamily);
  // The addresses of AAddresses that a socket bound to an address of
  // ABoundFamily (AF_UNSPEC: unbound) can reach; all of them when none can.
  static std::vector<std::string> ReachableFrom(int ABoundFamily, std::vector<std::string> AAddresses);
  // Connects to the first of AAddresses that takes the connection, each
  // attempt on a fresh socket of the address's family, all by ADeadline.
  // Throws what ConnectAddress throws for the last address (its text naming
  // the count and the last address when there were several);
  // EIdConnectTimeout and EIdConnClosedGracefully at once.
  void ConnectFirst(TIdIOHandlerSocket& AIO, const std::vector<std::string>& AAddresses, bool ATimed,
                    TIdWait::TDeadline ADeadline);
  // Connects the allocated socket to AAddress: one blocking connect unless
  // ATimed, else within ADeadline.
  // Throws EIdSocketError (blocking), as TimedConnect.
  void ConnectAddress(TIdIOHandlerSocket& AIO, const std::string& AAddress, bool ATimed,
                      TIdWait::TDeadline ADeadline);
  // Completes a started connect by ADeadline (none: no limit), the window
  // alive meanwhile (TIdWait); returns as soon as the connect completes.
  // Throws EIdConnectTimeout, EIdConnectException, EIdConnClosedGracefully
  // (CancelWait), EIdTransferAborted (the stop signal).
  void TimedConnect(TIdIOHandlerSocket& AIO, TIdWait::TDeadline ADeadline);
};
