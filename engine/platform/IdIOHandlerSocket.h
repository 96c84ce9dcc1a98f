// The socket transport under a connection: one TCP socket, readiness waits
// that keep the window responsive (TIdWait), receive and send.
#pragma once

#include "IdComponent.h"
#include "IdSocketHandle.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TIdIOHandlerSocket : public TIdComponent {
public:
  TIdIOHandlerSocket() = default;

  // Gives the transport a fresh, unconnected socket object (any previous socket is closed).
  void Open();
  // True while the socket is allocated (between a successful connect and Close);
  // it does not look at the network.
  bool Connected() const { return FBinding.HandleAllocated(); }
  // True as soon as data or the end of the stream can be received, false when
  // AMSec ms (-2: without limit) passed (TIdWait: the window's messages are
  // processed meanwhile at the anti-freeze's cadence).
  // Throws EIdConnClosedGracefully when the socket is (or becomes, CancelWait)
  // closed; EIdSocketError when the wait itself fails; whatever the
  // anti-freeze's handler throws (the socket is closed first, since the
  // awaited bytes stay unread).
  bool Readable(int AMSec);
  // True as soon as a send can take bytes, false when AMSec ms (-2: without
  // limit) passed. Throws as Readable.
  bool Writable(int AMSec);
  // Receives at most ALen bytes: the count, 0 when the peer closed, -1 on failure (LastError()).
  // Throws EIdClosedSocket "Disconnected." when the socket is not allocated.
  int64_t Recv(void* ABuffer, size_t ALen);
  // Sends at most ALen bytes: the count accepted, -1 on failure (LastError()).
  // Throws EIdClosedSocket "Disconnected." when the socket is not allocated.
  int64_t Send(const void* ABuffer, size_t ALen);
  // As Recv, but never blocks: -1 with LastError() 10035 when nothing is there yet.
  // Throws EIdClosedSocket "Disconnected." when the socket is not allocated.
  int64_t RecvNoWait(void* ABuffer, size_t ALen);
  // As Send, but never blocks: -1 with LastError() 10035 when nothing fits now.
  // Throws EIdClosedSocket "Disconnected." when the socket is not allocated.
  int64_t SendNoWait(const void* ABuffer, size_t ALen);
  // Whether received bytes may go from the socket into a pipe inside the
  // system (ReceiveToPipeNoWait), never passing through this process. A
  // transport that must see every byte it receives (one that decrypts)
  // answers false; its bytes are then taken by RecvNoWait.
  virtual bool ReceivesToPipe() const { return Connected(); }
  // As RecvNoWait, but into the pipe APipe (its write end).
  // Throws EIdClosedSocket "Disconnected." when the socket is not allocated.
  int64_t ReceiveToPipeNoWait(int APipe, size_t ALen);
  // Shuts the sending direction down, then closes the socket.
  void Close();
  // The Windows Sockets number of the last failed call.
  int32_t LastError() const { return FBinding.LastError(); }

  // The socket itself (binding, connecting, addresses).
  TIdSocketHandle& Binding() { return FBinding; }
  const TIdSocketHandle& Binding() const { return FBinding; }

private:
  // Waits for AEvents on the socket (TIdWait) within AMSec ms (-2: without limit).
  bool WaitFor(short AEvents, int AMSec);

  TIdSocketHandle FBinding;
};
