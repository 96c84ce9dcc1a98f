/*
 * Runs a TLS client over a custom BIO that passes OpenSSL's reads and writes to the socket's
 * no-wait calls. A step that cannot go on comes back through Status as a wait for reading or
 * writing, and the caller repeats it when the socket is ready. The constructor ties SSL, BIO and
 * socket together and sets the name to check; Handshake comes next, and only then do the
 * certificate and cipher queries have a useful answer. A finished handshake does not mean a good
 * certificate: Verified must be asked.
 */
#include "IdTLSLayer.h"

#include "IdException.h"
#include "IdTLSContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <climits>
#include <ctime>
#include <memory>

namespace {

// Bytes of the socket that one read of the TLS layer may take: several records.
constexpr size_t KReadBuffer = 64 * 1024;

// What the socket said to the last read of the TLS layer.
struct TBioState {
  // Borrowed: the BIO owns this state and BioDestroy deletes it, but the socket stays the
  // caller's.
  TIdSocketHandle* Socket = nullptr;
  bool Eof = false;
};

// The layer's own socket BIO: reads and writes never block and never raise
// SIGPIPE (TIdSocketHandle's no-wait calls), and a failure keeps its
// Windows Sockets number in the socket's LastError().
int BioWrite(BIO* ABio, const char* AData, int ALen) {
  auto* state = static_cast<TBioState*>(BIO_get_data(ABio));
  BIO_clear_retry_flags(ABio);
  const int64_t sent = state->Socket->SendNoWait(AData, static_cast<size_t>(ALen));
  // Without the retry flag OpenSSL would take a full send buffer for a fatal socket error instead
  // of reporting WANT_WRITE.
  if (sent < 0 && state->Socket->LastError() == IdWSA::WouldBlock) BIO_set_retry_write(ABio);
  return static_cast<int>(sent);
}

int BioRead(BIO* ABio, char* AData, int ALen) {
  auto* state = static_cast<TBioState*>(BIO_get_data(ABio));
  BIO_clear_retry_flags(ABio);
  const int64_t got = state->Socket->ReceiveNoWait(AData, static_cast<size_t>(ALen));
  if (got < 0 && state->Socket->LastError() == IdWSA::WouldBlock) BIO_set_retry_read(ABio);
  // Remembered because SSL_ERROR_SYSCALL alone does not tell an end of stream from a socket
  // failure; Status reads it.
  if (got == 0) state->Eof = true;
  return static_cast<int>(got);
}

// OpenSSL flushes the BIO during the handshake and takes a result of 0 as a failure, so flush
// answers 1 though nothing is buffered here.
long BioControl(BIO*, int ACommand, long, void*) { return ACommand == BIO_CTRL_FLUSH ? 1 : 0; }

int BioDestroy(BIO* ABio) {
  delete static_cast<TBioState*>(BIO_get_data(ABio));
  BIO_set_data(ABio, nullptr);
  return 1;
}

const BIO_METHOD* SocketBioMethod() {
  // Built once on first use, also when threads race for it, and kept for the life of the process.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vondrel socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

bool IsAddressLiteral(const std::string& AHost) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, AHost.c_str(), buffer) == 1 || inet_pton(AF_INET6, AHost.c_str(), buffer) == 1;
}

std::string NameText(const X509_NAME* AName) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  // RFC 2253 form with its separator swapped for the spaced one: "CN=a, O=b" instead of
  // "CN=a,O=b".
  const unsigned long flags = (XN_FLAG_RFC2253 & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
  X509_NAME_print_ex(out.get(), AName, 0, flags);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string TimeText(const ASN1_TIME* ATime) {
  std::tm tm{};
  if (!ATime || ASN1_TIME_to_tm(ATime, &tm) != 1) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string FingerprintText(const X509* ACertificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(ACertificate, EVP_sha256(), digest, &length) != 1) return {};
  static const char KDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // SHA-256 gives 32 bytes, so the text has 64 digits and 31 colons, 95 characters; byte 0x0A
    // becomes "0A".
    if (i > 0) text += ':';
    text += KDigits[digest[i] >> 4];
    text += KDigits[digest[i] & 0xF];
  }
  return text;
}

}  // namespace

TIdTLSLayer::TIdTLSLayer(const TIdTLSContext& AContext, TIdSocketHandle& ASocket, const std::string& AHost,
                         SSL_SESSION* AResume)
    : FSocket(ASocket) {
  ERR_clear_error();
  FSSL = SSL_new(AContext.Handle());
  BIO* bio = FSSL ? BIO_new(SocketBioMethod()) : nullptr;
  if (!bio) {
    // The destructor does not run when the constructor throws; SSL_free accepts null, so a failed
    // SSL_new and a failed BIO_new can share this path.
    SSL_free(FSSL);
    throw EIdTLSError(TIdTLSContext::TakeErrorText());
  }
  BIO_set_data(bio, new TBioState{&ASocket, false});
  BIO_set_init(bio, 1);
  // Passed for both directions, the BIO belongs to FSSL from here on: SSL_free releases it and
  // with it the state.
  SSL_set_bio(FSSL, bio, bio);
  // Each record would otherwise cost two receives (its header, then its
  // body); with room for several, one receive takes what the socket holds.
  SSL_set_read_ahead(FSSL, 1);
  SSL_set_default_read_buffer_len(FSSL, KReadBuffer);
  // The result is judged after the handshake (Verified), never by OpenSSL alone.
  SSL_set_verify(FSSL, SSL_VERIFY_NONE, nullptr);
  if (IsAddressLiteral(AHost)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSSL), AHost.c_str());
  } else if (!AHost.empty()) {
    // SNI carries host names only, which is why a literal address takes the other branch and is
    // matched against the certificate's IP entries.
    SSL_set_tlsext_host_name(FSSL, AHost.c_str());
    SSL_set_hostflags(FSSL, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(FSSL, AHost.c_str());
  }
  // SSL_set_session takes its own reference; the caller's reference to AResume stays the caller's
  // to free.
  if (AResume) SSL_set_session(FSSL, AResume);
}

TIdTLSLayer::~TIdTLSLayer() { SSL_free(FSSL); }

TIdTLSStatus TIdTLSLayer::Status(int AResult) {
  switch (SSL_get_error(FSSL, AResult)) {
    case SSL_ERROR_NONE:
      return tsDone;
    case SSL_ERROR_WANT_READ:
      return tsWantRead;
    case SSL_ERROR_WANT_WRITE:
      return tsWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      return tsClosed;
    case SSL_ERROR_SYSCALL: {
      const auto* state = static_cast<TBioState*>(BIO_get_data(SSL_get_rbio(FSSL)));
      ERR_clear_error();
      return state->Eof ? tsEof : tsSocketError;
    }
    default:
      // OpenSSL 3 reports a missing closing alert as a protocol error; it is sorted out here so
      // that callers see tsEof. Peeking leaves any other error queued for TakeErrorText below.
      if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return tsEof;
      }
      FFailure = TIdTLSContext::TakeErrorText();
      if (FFailure.empty()) FFailure = "protocol error";
      return tsFailed;
  }
}

TIdTLSStatus TIdTLSLayer::Handshake() {
  // SSL_get_error also looks at the thread's error queue, so a leftover from an earlier call would
  // make Status misjudge this step.
  ERR_clear_error();
  return Status(SSL_connect(FSSL));
}

TIdTLSStatus TIdTLSLayer::Read(void* ABuffer, size_t ALen, bool APeek, size_t& ACount) {
  ERR_clear_error();
  ACount = 0;
  const int result = APeek ? SSL_peek_ex(FSSL, ABuffer, ALen, &ACount) : SSL_read_ex(FSSL, ABuffer, ALen, &ACount);
  return result == 1 ? tsDone : Status(result);
}

TIdTLSStatus TIdTLSLayer::Write(const void* ABuffer, size_t ALen, size_t& ACount) {
  ERR_clear_error();
  ACount = 0;
  const int result = SSL_write_ex(FSSL, ABuffer, ALen, &ACount);
  return result == 1 ? tsDone : Status(result);
}

TIdTLSStatus TIdTLSLayer::Shutdown() {
  ERR_clear_error();
  const int result = SSL_shutdown(FSSL);
  // 0: our alert is out, the peer's is not awaited.
  return result >= 0 ? tsDone : Status(result);
}

bool TIdTLSLayer::HasPending() const { return SSL_pending(FSSL) > 0; }

bool TIdTLSLayer::Verified() const {
  // The verify result is X509_V_OK too when the peer sent no certificate, so its presence has to
  // be tested as well.
  return SSL_get0_peer_certificate(FSSL) && SSL_get_verify_result(FSSL) == X509_V_OK;
}

std::string TIdTLSLayer::VerifyProblem() const {
  if (!SSL_get0_peer_certificate(FSSL)) return IdText::TLSNoCertificate;
  const long result = SSL_get_verify_result(FSSL);
  if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH)
    return IdText::TLSHostMismatch;
  return X509_verify_cert_error_string(result);
}

TIdCertificateInfo TIdTLSLayer::Certificate(const std::string& AHost, int32_t APort) const {
  TIdCertificateInfo info;
  info.Host = AHost;
  info.Port = APort;
  const X509* certificate = SSL_get0_peer_certificate(FSSL);
  if (!certificate) {
    info.Problem = IdText::TLSNoCertificate;
    return info;
  }
  info.Subject = NameText(X509_get_subject_name(certificate));
  info.Issuer = NameText(X509_get_issuer_name(certificate));
  info.NotBefore = TimeText(X509_get0_notBefore(certificate));
  info.NotAfter = TimeText(X509_get0_notAfter(certificate));
  info.Fingerprint = FingerprintText(certificate);
  if (!Verified()) info.Problem = VerifyProblem();
  return info;
}

SSL_SESSION* TIdTLSLayer::Session() const { return SSL_get1_session(FSSL); }

bool TIdTLSLayer::Resumed() const { return SSL_session_reused(FSSL) == 1; }

std::string TIdTLSLayer::Description() const {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(FSSL);
  const char* name = cipher ? SSL_CIPHER_standard_name(cipher) : nullptr;
  return std::string(SSL_get_version(FSSL)) + " " + (name ? name : "");
}
