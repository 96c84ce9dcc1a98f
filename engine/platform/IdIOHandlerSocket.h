// The socket transport under a connection: one TCP socket, readiness waits
// that keep the window responsive (TIdWait), receive and send; once StartTLS
// has run, every receive and send goes through TLS, and every TLS wait is
// one of these same waits (bounded, cancellable, the window alive).
#pragma once

#include "IdCertificate.h"
#include "IdComponent.h"
#include "IdSocketHandle.h"
#include "IdTLSLayer.h"
#include "IdWait.h"

#include <openssl/types.h>

// As <openssl/ssl.h> declares it.
typedef struct ssl_session_st SSL_SESSION;

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class TIdStopSignal;
class TIdTLSContext;

// Whom a TLS connection talks to and how its certificate is judged.
struct TIdTLSPeer {
  // The host as dialled (a name: SNI and the name check; an address: the address check) and port.
  std::string Host;
  int32_t Port = 0;
  // A session to resume (not owned; may be null).
  SSL_SESSION* Resume = nullptr;
  // When set, exactly the certificate with this SHA-256 fingerprint is
  // trusted (colons and letter case do not matter) and every other refused.
  std::string TrustedFingerprint;
  // Asked when the certificate does not verify; without it (or on false) it is refused.
  TIdVerifyPeerEvent OnVerifyPeer;
  // An end of the stream without TLS's closing alert is an error (downloads), not an end.
  bool RequireCloseNotify = false;
};

class TIdIOHandlerSocket : public TIdComponent {
public:
  TIdIOHandlerSocket();
  ~TIdIOHandlerSocket() override;

  // Gives the transport a fresh, unconnected socket object (any previous socket is closed).
  void Open();
  // The stop signal that every wait of this transport watches (null: none).
  // A wait that it ends closes the socket and throws EIdTransferAborted.
  void SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) { FStop = std::move(AStop); }
  const std::shared_ptr<const TIdStopSignal>& StopSignal() const { return FStop; }
  // True while the socket is allocated (between a successful connect and Close);
  // it does not look at the network.
  bool Connected() const { return FBinding.HandleAllocated(); }
  // True as soon as data or the end of the stream can be received, false when
  // AMSec ms (-2: without limit) passed (TIdWait: the window's messages are
  // processed meanwhile at the anti-freeze's cadence).
  // Throws EIdConnClosedGracefully when the socket is (or becomes, CancelWait)
  // closed; EIdSocketError when the wait itself fails; EIdTransferAborted
  // when the stop signal is raised, and whatever the anti-freeze's handler
  // throws (in both cases the socket is closed first, since the awaited
  // bytes stay unread).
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
  // transport that must see every byte it receives answers false, as this
  // one does while TLS is on; its bytes are then taken by RecvNoWait.
  virtual bool ReceivesToPipe() const { return Connected() && !FTLS; }
  // As RecvNoWait, but into the pipe APipe (its write end).
  // Throws EIdClosedSocket "Disconnected." when the socket is not allocated.
  int64_t ReceiveToPipeNoWait(int APipe, size_t ALen);
  // Gathers the receives of a stream into fewer, larger ones: while bytes
  // arrive quickly, Readable waits until ABytes are there (or the stream
  // ends), so that each wake-up moves many of them; once a short slice has
  // passed without that many, any byte ends the wait, so a slow sender is
  // never held back and Readable's limit keeps its meaning. 0 ends it.
  void SetReceiveBatch(size_t ABytes);
  // Shuts the sending direction down, then closes the socket (a TLS
  // connection is dropped without its closing alert: a cut-short upload must
  // never look complete).
  void Close();
  // The Windows Sockets number of the last failed call.
  int32_t LastError() const { return FTLS ? FLastError : FBinding.LastError(); }

  // --- TLS ------------------------------------------------------------------------------
  // Makes the connection a TLS client connection: the handshake (within
  // AMSec ms, -2: without limit), then the certificate is judged as APeer
  // says. On failure the socket is closed before anything else is sent.
  // Throws EIdTLSHandshakeFailed (also for plain text or a close instead of
  // a handshake), EIdTLSHandshakeTimeout, EIdTLSCertificateRejected,
  // EIdConnClosedGracefully (CancelWait), EIdSocketError, EIdTLSError.
  void StartTLS(const TIdTLSContext& AContext, const TIdTLSPeer& APeer, int AMSec);
  // Sends TLS's closing alert, waiting at most AMSec ms (-2: without limit)
  // for the socket to take it, then gives the peer up to 10 s (within the
  // same limit) to end its side; nothing when the connection is plain.
  // Throws EIdWriteTimeout, EIdSocketError, EIdConnClosedGracefully, EIdTLSError.
  void ShutdownTLS(int AMSec);
  // Whether receive and send go through TLS now.
  bool Encrypted() const { return FTLS != nullptr; }
  // Protocol and cipher of the TLS connection; empty when plain.
  std::string TLSDescription() const;
  // The TLS session for a data connection to resume (a new reference, to be
  // freed with SSL_SESSION_free); null when plain.
  SSL_SESSION* TLSSession() const;
  // Whether the handshake resumed the session it was offered.
  bool TLSResumed() const;
  // The SHA-256 fingerprint of the peer's certificate (empty when plain).
  const std::string& PeerFingerprint() const { return FPeerFingerprint; }

  // The socket itself (binding, connecting, addresses).
  TIdSocketHandle& Binding() { return FBinding; }
  const TIdSocketHandle& Binding() const { return FBinding; }

private:
  // Waits for AEvents on the socket (TIdWait) within AMSec ms (-2: without limit).
  bool WaitFor(short AEvents, int AMSec);
  // Waits for AEvents on the socket until ADeadline; false when it passed.
  bool WaitUntil(short AEvents, TIdWait::TDeadline ADeadline);
  // Waits for received bytes until ADeadline, for a batch of them first
  // when the stream flows (SetReceiveBatch); false when it passed.
  bool WaitReadable(TIdWait::TDeadline ADeadline);
  // Makes a batch, or any byte, wake a wait for received bytes.
  void WakeOnBatch(bool ABatch);
  // The TLS counterparts of Readable, RecvNoWait and SendNoWait.
  bool ReadableTLS(TIdWait::TDeadline ADeadline);
  int64_t RecvTLS(void* ABuffer, size_t ALen);
  int64_t SendTLS(const void* ABuffer, size_t ALen);
  // What a receive gives once the TLS stream has ended with AStatus.
  int64_t EndOfTLSStream(TIdTLSStatus AStatus);
  // Runs the handshake until ADeadline.
  void Handshake(TIdWait::TDeadline ADeadline);
  // After our closing alert: reads and drops what the peer still sends
  // until it ends its side or ADeadline passes; raises nothing.
  void AwaitPeerClose(TIdWait::Clock::time_point ADeadline);
  // Accepts the peer's certificate or throws EIdTLSCertificateRejected.
  void CheckPeer(const TIdTLSPeer& APeer);
  // The TLS layer, or EIdConnClosedGracefully when a handler closed the connection meanwhile.
  TIdTLSLayer& TLS();

  TIdSocketHandle FBinding;
  std::shared_ptr<const TIdStopSignal> FStop;
  std::unique_ptr<TIdTLSLayer> FTLS;
  // What the TLS layer last waited for (POLLIN or POLLOUT).
  short FTLSWants = 0;
  // How the TLS stream ended (tsDone: it has not), and the socket's error number then.
  TIdTLSStatus FReadEnd = tsDone;
  int32_t FReadEndError = 0;
  bool FRequireCloseNotify = false;
  int32_t FLastError = 0;
  std::string FPeerFingerprint;
  // The batch of SetReceiveBatch (0: none), whether it wakes the waits now,
  // and the bytes received since the last wait, which tell a flowing stream.
  size_t FBatch = 0;
  bool FWakeOnBatch = false;
  size_t FReceivedSinceWait = 0;
};
