// One TLS client connection over a socket that never blocks: each step
// (handshake, read, write, closing alert) returns at once and says what it
// waits for, so that the transport does every wait itself, bounded and
// cancellable like any other (TIdIOHandlerSocket).
#pragma once

#include "IdCertificate.h"
#include "IdSocketHandle.h"

#include <openssl/types.h>

// As <openssl/ssl.h> declares it.
typedef struct ssl_session_st SSL_SESSION;

#include <cstddef>
#include <string>

class TIdTLSContext;

// How a step ended.
enum TIdTLSStatus {
  tsDone,         // it completed (a read: ACount bytes)
  tsWantRead,     // to be retried once the socket is readable
  tsWantWrite,    // to be retried once the socket is writable
  tsClosed,       // the peer sent the closing alert
  tsEof,          // the connection ended without the closing alert
  tsSocketError,  // the socket failed (the number is in the socket's LastError())
  tsFailed,       // TLS itself failed (FailureText())
};

class TIdTLSLayer {
public:
  // Prepares the client side over ASocket (which must outlive it): SNI and
  // the name check for a host name, the address check for an address
  // literal; AResume (may be null) is the session to resume.
  // Throws EIdTLSError when OpenSSL cannot set the connection up.
  TIdTLSLayer(const TIdTLSContext& AContext, TIdSocketHandle& ASocket, const std::string& AHost,
              SSL_SESSION* AResume);
  // Frees the connection without sending the closing alert.
  ~TIdTLSLayer();
  TIdTLSLayer(const TIdTLSLayer&) = delete;
  TIdTLSLayer& operator=(const TIdTLSLayer&) = delete;

  // One step of the handshake.
  TIdTLSStatus Handshake();
  // Reads at most ALen bytes into ABuffer (APeek: leaves them to be read again).
  TIdTLSStatus Read(void* ABuffer, size_t ALen, bool APeek, size_t& ACount);
  // Writes at most ALen bytes; ACount: how many were taken.
  TIdTLSStatus Write(const void* ABuffer, size_t ALen, size_t& ACount);
  // Sends the closing alert (the peer's own is not waited for).
  TIdTLSStatus Shutdown();
  // Decrypted bytes ready to be read without touching the socket.
  bool HasPending() const;
  // What the last tsFailed was about.
  const std::string& FailureText() const { return FFailure; }

  // After the handshake: whether the peer's certificate verified (trust
  // store and host), the reason when not, and the certificate's details.
  bool Verified() const;
  std::string VerifyProblem() const;
  // The peer's certificate's details; Fingerprint empty when it sent none.
  TIdCertificateInfo Certificate(const std::string& AHost, int32_t APort) const;
  // The session (a new reference, to be freed with SSL_SESSION_free), for data connections to resume.
  SSL_SESSION* Session() const;
  // Whether the handshake resumed the session it was given.
  bool Resumed() const;
  // Protocol and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384").
  std::string Description() const;

private:
  TIdTLSStatus Status(int AResult);

  SSL* FSSL = nullptr;
  TIdSocketHandle& FSocket;
  std::string FFailure;
};
