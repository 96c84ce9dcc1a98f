/*
 * Runs the server side of TLS over a blocking socket, through OpenSSL. One context holds the
 * certificate, the key and the session cache, and connections made from it share that cache, so a
 * later connection can resume an earlier one's session. Accept has to succeed before data can
 * move. Receiving pairs a poll with a receive timeout that is set just for the call, and OpenSSL's
 * per-thread error queue is emptied after calls that may fail, so that an old entry cannot colour
 * a later SSL_get_error.
 */
#include "TestTLS.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

bool WaitReadable(int AHandle, std::chrono::milliseconds ATimeout) {
  pollfd fd{AHandle, POLLIN, 0};
  // A hang-up or socket error also makes poll return 1, so the caller goes on to read and finds
  // the end of the stream there.
  return ::poll(&fd, 1, static_cast<int>(ATimeout.count())) > 0;
}

void SetReceiveTimeout(int AHandle, std::chrono::milliseconds ATimeout) {
  // timeval wants whole seconds and a remainder below one million microseconds: 1500 ms becomes 1
  // s and 500000 us. Zero turns the timeout off, so reads block again.
  timeval tv{static_cast<time_t>(ATimeout.count() / 1000), static_cast<suseconds_t>((ATimeout.count() % 1000) * 1000)};
  ::setsockopt(AHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

TTestTLSContext::TTestTLSContext(const std::string& ACertificateFile, const std::string& AKeyFile) {
  // OpenSSL writes to the socket with write(): a client gone must not kill the test.
  std::signal(SIGPIPE, SIG_IGN);
  FContext = SSL_CTX_new(TLS_server_method());
  if (!FContext) throw std::runtime_error("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(FContext, SSL_SESS_CACHE_SERVER);
  static const unsigned char KContext[] = "vondrel-tests";
  // A cached session is resumed only under the same id context. The length leaves out the string's
  // closing zero: 13 bytes, not 14.
  SSL_CTX_set_session_id_context(FContext, KContext, sizeof KContext - 1);
  if (SSL_CTX_use_certificate_chain_file(FContext, ACertificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(FContext, AKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor does not run for an object whose constructor throws, so the context is freed
    // here.
    SSL_CTX_free(FContext);
    throw std::runtime_error("test TLS: cannot load " + ACertificateFile);
  }
}

TTestTLSContext::~TTestTLSContext() { SSL_CTX_free(FContext); }

TTestTLSConnection::TTestTLSConnection(const TTestTLSContext& AContext, int AHandle)
    : FSSL(SSL_new(AContext.Handle())), FHandle(AHandle) {
  // SSL_set_fd does not hand over the descriptor: SSL_free leaves it open for its owner.
  SSL_set_fd(FSSL, AHandle);
}

TTestTLSConnection::~TTestTLSConnection() { SSL_free(FSSL); }

bool TTestTLSConnection::Accept(std::chrono::milliseconds ATimeout) {
  SetReceiveTimeout(FHandle, ATimeout);
  const bool ok = SSL_accept(FSSL) == 1;
  SetReceiveTimeout(FHandle, std::chrono::milliseconds(0));
  ERR_clear_error();
  return ok;
}

bool TTestTLSConnection::SendAll(const std::string& ABytes) {
  size_t done = 0;
  // An empty string returns true without calling OpenSSL at all.
  while (done < ABytes.size()) {
    size_t written = 0;
    if (SSL_write_ex(FSSL, ABytes.data() + done, ABytes.size() - done, &written) != 1) {
      ERR_clear_error();
      return false;
    }
    done += written;
  }
  return true;
}

std::optional<std::string> TTestTLSConnection::ReceiveSome(std::chrono::milliseconds ATimeout) {
  // Decrypted bytes left from an earlier record sit inside OpenSSL, where poll cannot see them;
  // without the SSL_pending check they would wait for new traffic.
  if (SSL_pending(FSSL) == 0 && !WaitReadable(FHandle, ATimeout)) return std::nullopt;
  char buffer[16384];
  size_t got = 0;
  // A readable socket may hold only part of a record, and the read would then block for the rest,
  // so the timeout is needed even after a successful poll.
  SetReceiveTimeout(FHandle, ATimeout);
  const int result = SSL_read_ex(FSSL, buffer, sizeof buffer, &got);
  SetReceiveTimeout(FHandle, std::chrono::milliseconds(0));
  if (result == 1) return std::string(buffer, got);
  // SSL_get_error looks at the error queue too, so it must run before the queue is cleared.
  const int error = SSL_get_error(FSSL, result);
  ERR_clear_error();
  // A record without data (a key update) or a receive timeout: nothing yet.
  if (error == SSL_ERROR_WANT_READ) return std::nullopt;
  // A connection cut without the alert ends up here as well: it also returns "", but leaves the
  // flag false.
  FClosedByAlert = error == SSL_ERROR_ZERO_RETURN;
  return std::string();
}

std::string TTestTLSConnection::ReceiveAll(std::chrono::milliseconds ATimeout) {
  const auto until = std::chrono::steady_clock::now() + ATimeout;
  std::string all;
  while (std::chrono::steady_clock::now() < until) {
    // Short slices of 50 ms let the loop look at its deadline while the peer is silent; nullopt
    // means try again, "" means the stream is over.
    const auto some = ReceiveSome(std::chrono::milliseconds(50));
    if (!some) continue;
    if (some->empty()) break;
    all += *some;
  }
  return all;
}

void TTestTLSConnection::Shutdown() {
  // A single call sends the alert and does not wait for the peer's own.
  SSL_shutdown(FSSL);
  ERR_clear_error();
}

bool TTestTLSConnection::Resumed() const { return SSL_session_reused(FSSL) == 1; }

std::string TTestTLSConnection::ServerName() const {
  const char* name = SSL_get_servername(FSSL, TLSEXT_NAMETYPE_host_name);
  return name ? name : "";
}
