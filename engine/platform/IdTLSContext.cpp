/*
 * Builds the one SSL_CTX that connections are made from and owns it until the destructor frees it.
 * A context that cannot be created, or certificates that cannot be loaded, end in EIdTLSError with
 * OpenSSL's queued reason in the message.
 */
#include "IdTLSContext.h"

#include "IdException.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// Only the first %s is replaced; a format without one is returned as it is, and AValue is dropped.
std::string Format(const std::string& AFormat, const std::string& AValue) {
  const size_t at = AFormat.find("%s");
  return at == std::string::npos ? AFormat : AFormat.substr(0, at) + AValue + AFormat.substr(at + 2);
}

}  // namespace

std::string TIdTLSContext::TakeErrorText() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  if (reason) return reason;
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

TIdTLSContext::TIdTLSContext(const std::string& ACAFile) : FCAFile(ACAFile) {
  ERR_clear_error();
  FContext = SSL_CTX_new(TLS_client_method());
  if (!FContext) throw EIdTLSError(Format(IdText::TLSSetupFailed, TakeErrorText()));
  SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(FContext, TLS1_3_VERSION);
  // Our sends are retried with what is left of the same buffer, and a partial
  // send counts as progress (TIdTCPConnection::SendChunk).
  SSL_CTX_set_mode(FContext, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The data connections resume the control connection's session themselves.
  SSL_CTX_set_session_cache_mode(FContext, SSL_SESS_CACHE_OFF);
  const int loaded = ACAFile.empty() ? SSL_CTX_set_default_verify_paths(FContext)
                                     : SSL_CTX_load_verify_locations(FContext, ACAFile.c_str(), nullptr);
  if (loaded != 1) {
    // The reason is read before the free can touch the error queue, and the context is freed by
    // hand because a constructor that throws runs no destructor.
    const std::string reason = TakeErrorText();
    SSL_CTX_free(FContext);
    throw EIdTLSError(Format(IdText::TLSSetupFailed, ACAFile.empty() ? reason : ACAFile + ": " + reason));
  }
}

TIdTLSContext::~TIdTLSContext() { SSL_CTX_free(FContext); }
