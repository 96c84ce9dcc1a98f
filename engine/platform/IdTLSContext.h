// What all TLS connections of one session share: TLS 1.2 and 1.3 only, the
// certificates trusted (the system's store, or a bundle the caller names),
// and no certificate check of OpenSSL's own (the connection judges the
// result itself, so it can ask about a certificate that did not verify).
#pragma once

#include <openssl/types.h>

#include <string>

class TIdTLSContext {
public:
  // ACAFile: a PEM bundle trusted instead of the system's store (empty: the system's).
  // Throws EIdTLSError when OpenSSL cannot set up a context or ACAFile cannot be read.
  explicit TIdTLSContext(const std::string& ACAFile);
  ~TIdTLSContext();
  TIdTLSContext(const TIdTLSContext&) = delete;
  TIdTLSContext& operator=(const TIdTLSContext&) = delete;

  SSL_CTX* Handle() const { return FContext; }
  // The bundle it was made with.
  const std::string& CAFile() const { return FCAFile; }

  // The text of OpenSSL's oldest queued error (empty when none); the queue is emptied.
  static std::string TakeErrorText();

private:
  SSL_CTX* FContext = nullptr;
  std::string FCAFile;
};
