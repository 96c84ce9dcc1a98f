// The server side of TLS for test peers (the scripted server's control and
// data connections): OpenSSL over a plain blocking test socket, independent
// of the engine's own TLS code, so the engine is tested against something else.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <optional>
#include <string>

// One certificate and key, TLS 1.2 and 1.3, a session cache so that clients
// can resume sessions across connections (as FTP data connections do).
class TTestTLSContext {
public:
  // Throws std::runtime_error when the files cannot be loaded.
  TTestTLSContext(const std::string& ACertificateFile, const std::string& AKeyFile);
  ~TTestTLSContext();
  TTestTLSContext(const TTestTLSContext&) = delete;
  TTestTLSContext& operator=(const TTestTLSContext&) = delete;
  SSL_CTX* Handle() const { return FContext; }

private:
  SSL_CTX* FContext = nullptr;
};

// TLS as the server on a connected socket that the caller owns and closes.
class TTestTLSConnection {
public:
  TTestTLSConnection(const TTestTLSContext& AContext, int AHandle);
  ~TTestTLSConnection();
  TTestTLSConnection(const TTestTLSConnection&) = delete;
  TTestTLSConnection& operator=(const TTestTLSConnection&) = delete;

  // The server's handshake, within ATimeout; false when it failed.
  bool Accept(std::chrono::milliseconds ATimeout);
  // Sends every byte (false when the peer is gone).
  bool SendAll(const std::string& ABytes);
  // What arrives within ATimeout: the bytes, "" at the end of the stream
  // (closing alert or not), nullopt when nothing came.
  std::optional<std::string> ReceiveSome(std::chrono::milliseconds ATimeout);
  // Everything until the peer ends the stream or ATimeout passes.
  std::string ReceiveAll(std::chrono::milliseconds ATimeout);
  // Sends the closing alert.
  void Shutdown();
  // Whether the stream ended with the peer's closing alert.
  bool ClosedByAlert() const { return FClosedByAlert; }
  // Whether the handshake resumed an earlier session.
  bool Resumed() const;
  // The host name the client sent (SNI); empty when none.
  std::string ServerName() const;

private:
  SSL* FSSL = nullptr;
  int FHandle = -1;
  bool FClosedByAlert = false;
};
