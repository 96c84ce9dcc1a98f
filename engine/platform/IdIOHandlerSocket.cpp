#include "IdIOHandlerSocket.h"

#include "IdException.h"
#include "IdStopSignal.h"
#include "IdTLSContext.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <poll.h>

namespace {


// How long a closed upload waits at most for the server to end its side, in ms.
constexpr int KPeerCloseLimit = 10000;

// How long a wait of a flowing stream holds out for a whole batch: long
// enough for a sender that is merely busy, short enough that one that has
// slowed down is hardly delayed.
constexpr std::chrono::milliseconds KBatchSlice{10};

std::string Format(const std::string& AFormat, const std::string& AValue) {
  const size_t at = AFormat.find("%s");
  return at == std::string::npos ? AFormat : AFormat.substr(0, at) + AValue + AFormat.substr(at + 2);
}

// Upper-case hex digits only, so that "ab:cd" and "ABCD" compare equal.
std::string FingerprintDigits(const std::string& AText) {
  std::string digits;
  for (const char c : AText)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digits;
}

}  // namespace

TIdIOHandlerSocket::TIdIOHandlerSocket() = default;

TIdIOHandlerSocket::~TIdIOHandlerSocket() = default;

void TIdIOHandlerSocket::Open() {
  FTLS.reset();
  FPeerFingerprint.clear();
  FBinding = TIdSocketHandle();
  FBatch = 0;
  FWakeOnBatch = false;
}

bool TIdIOHandlerSocket::Readable(int AMSec) {
  const TIdWait::TDeadline deadline = TIdWait::After(AMSec < 0 ? -1 : AMSec);
  if (FTLS) return ReadableTLS(deadline);
  return WaitReadable(deadline);
}

bool TIdIOHandlerSocket::Writable(int AMSec) {
  // A TLS send may first need the peer's bytes (FTLSWants).
  return WaitFor(FTLS && FTLSWants == POLLIN ? POLLIN : POLLOUT, AMSec);
}

bool TIdIOHandlerSocket::WaitFor(short AEvents, int AMSec) {
  return WaitUntil(AEvents, TIdWait::After(AMSec < 0 ? -1 : AMSec));
}

bool TIdIOHandlerSocket::WaitUntil(short AEvents, TIdWait::TDeadline ADeadline) {
  if (!Connected()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  TIdWaitItem item{&FBinding.Descriptor(), AEvents};
  TIdWaitResult result;
  try {
    result = TIdWait::Wait(item, ADeadline, FStop.get());
  } catch (...) {
    // Leaving the wait this way leaves the awaited bytes unread; they must
    // never be taken for the answer to a later request.
    Close();
    throw;
  }
  // Closed by the anti-freeze's handler to end this wait (CancelWait).
  if (result == wrClosed) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  if (result == wrStopped) {
    Close();
    throw EIdTransferAborted(IdText::TransferAborted);
  }
  return result == wrReady;
}

bool TIdIOHandlerSocket::WaitReadable(TIdWait::TDeadline ADeadline) {
  if (FBatch > 0) {
    WakeOnBatch(FReceivedSinceWait >= FBatch);
    FReceivedSinceWait = 0;
    if (FWakeOnBatch) {
      const TIdWait::Clock::time_point slice = TIdWait::Clock::now() + KBatchSlice;
      if (WaitUntil(POLLIN, ADeadline ? std::min(*ADeadline, slice) : slice)) return true;
      // Whatever came meanwhile is taken now, and the rest of the wait is an ordinary one.
      WakeOnBatch(false);
    }
  }
  return WaitUntil(POLLIN, ADeadline);
}

void TIdIOHandlerSocket::SetReceiveBatch(size_t ABytes) {
  WakeOnBatch(false);
  FBatch = std::min<size_t>(ABytes, 1 << 30);
  // A stream is taken to flow from its start: a slow one costs a slice once.
  FReceivedSinceWait = FBatch;
}

void TIdIOHandlerSocket::WakeOnBatch(bool ABatch) {
  if (ABatch == FWakeOnBatch || !Connected()) return;
  // A socket that refuses stays as it was; the batch only saves wake-ups.
  if (FBinding.SetReceiveLowWater(ABatch ? static_cast<int>(FBatch) : 1)) FWakeOnBatch = ABatch;
}

int64_t TIdIOHandlerSocket::Recv(void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  if (!FTLS) return FBinding.Receive(ABuffer, ALen);
  // Readable has normally decrypted a record already; a record still
  // arriving in pieces is waited for.
  for (;;) {
    const int64_t count = RecvTLS(ABuffer, ALen);
    if (count >= 0 || FLastError != IdWSA::WouldBlock) return count;
    WaitFor(FTLSWants, -2);
  }
}

int64_t TIdIOHandlerSocket::Send(const void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  if (!FTLS) return FBinding.Send(ABuffer, ALen);
  for (;;) {
    const int64_t count = SendTLS(ABuffer, ALen);
    if (count >= 0 || FLastError != IdWSA::WouldBlock) return count;
    WaitFor(FTLSWants, -2);
  }
}

void TIdIOHandlerSocket::Close() {
  FTLS.reset();
  FBinding.CloseSocket();
  FWakeOnBatch = false;
}

int64_t TIdIOHandlerSocket::SendNoWait(const void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  if (FTLS) return SendTLS(ABuffer, ALen);
  return FBinding.SendNoWait(ABuffer, ALen);
}

int64_t TIdIOHandlerSocket::RecvNoWait(void* ABuffer, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  const int64_t count = FTLS ? RecvTLS(ABuffer, ALen) : FBinding.ReceiveNoWait(ABuffer, ALen);
  if (count > 0) FReceivedSinceWait += static_cast<size_t>(count);
  return count;
}

int64_t TIdIOHandlerSocket::ReceiveToPipeNoWait(int APipe, size_t ALen) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  const int64_t count = FBinding.ReceiveToPipeNoWait(APipe, ALen);
  if (count > 0) FReceivedSinceWait += static_cast<size_t>(count);
  return count;
}

// ---------------------------------------------------------------------------
// TLS

TIdTLSLayer& TIdIOHandlerSocket::TLS() {
  if (!FTLS || !Connected()) throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
  return *FTLS;
}

bool TIdIOHandlerSocket::ReadableTLS(TIdWait::TDeadline ADeadline) {
  for (;;) {
    TIdTLSLayer& tls = TLS();
    if (FReadEnd != tsDone || tls.HasPending()) return true;
    // The socket may hold only part of a record, or a record without data
    // (a session ticket): only a peek through TLS tells whether a receive
    // would give something.
    char probe;
    size_t count = 0;
    const TIdTLSStatus status = tls.Read(&probe, 1, true, count);
    if (status == tsWantRead || status == tsWantWrite) {
      if (!(status == tsWantRead ? WaitReadable(ADeadline) : WaitUntil(POLLOUT, ADeadline))) return false;
      continue;
    }
    if (status != tsDone) {
      FReadEnd = status;
      FReadEndError = FBinding.LastError();
    }
    return true;
  }
}

int64_t TIdIOHandlerSocket::RecvTLS(void* ABuffer, size_t ALen) {
  if (FReadEnd != tsDone) return EndOfTLSStream(FReadEnd);
  size_t count = 0;
  const TIdTLSStatus status = TLS().Read(ABuffer, ALen, false, count);
  switch (status) {
    case tsDone:
      return static_cast<int64_t>(count);
    case tsWantRead:
    case tsWantWrite:
      FTLSWants = status == tsWantRead ? POLLIN : POLLOUT;
      FLastError = IdWSA::WouldBlock;
      return -1;
    default:
      FReadEnd = status;
      FReadEndError = FBinding.LastError();
      return EndOfTLSStream(status);
  }
}

int64_t TIdIOHandlerSocket::EndOfTLSStream(TIdTLSStatus AStatus) {
  switch (AStatus) {
    case tsEof:
      // Anyone can end a TCP stream; only the closing alert proves that all was sent.
      if (FRequireCloseNotify) throw EIdTLSTruncated(IdText::TLSTruncated);
      return 0;
    case tsSocketError:
      FLastError = FReadEndError;
      return -1;
    case tsFailed:
      throw EIdTLSError(Format(IdText::TLSFailed, FTLS ? FTLS->FailureText() : std::string()));
    default:
      return 0;  // the closing alert: the orderly end
  }
}

int64_t TIdIOHandlerSocket::SendTLS(const void* ABuffer, size_t ALen) {
  size_t count = 0;
  const TIdTLSStatus status = TLS().Write(ABuffer, ALen, count);
  switch (status) {
    case tsDone:
      return static_cast<int64_t>(count);
    case tsWantRead:
    case tsWantWrite:
      FTLSWants = status == tsWantRead ? POLLIN : POLLOUT;
      FLastError = IdWSA::WouldBlock;
      return -1;
    case tsClosed:
    case tsEof:
      FLastError = IdWSA::ConnectionAborted;
      return -1;
    case tsSocketError:
      FLastError = FBinding.LastError();
      return -1;
    default:
      throw EIdTLSError(Format(IdText::TLSFailed, FTLS->FailureText()));
  }
}

void TIdIOHandlerSocket::StartTLS(const TIdTLSContext& AContext, const TIdTLSPeer& APeer, int AMSec) {
  if (!Connected()) throw EIdClosedSocket(IdText::ClosedSocket);
  FTLS = std::make_unique<TIdTLSLayer>(AContext, FBinding, APeer.Host, APeer.Resume);
  FReadEnd = tsDone;
  FRequireCloseNotify = APeer.RequireCloseNotify;
  FPeerFingerprint.clear();
  try {
    Handshake(TIdWait::After(AMSec < 0 ? -1 : AMSec));
    CheckPeer(APeer);
  } catch (...) {
    Close();
    throw;
  }
}

void TIdIOHandlerSocket::Handshake(TIdWait::TDeadline ADeadline) {
  for (;;) {
    const TIdTLSStatus status = TLS().Handshake();
    switch (status) {
      case tsDone:
        return;
      case tsWantRead:
      case tsWantWrite:
        if (!WaitUntil(status == tsWantRead ? POLLIN : POLLOUT, ADeadline))
          throw EIdTLSHandshakeTimeout(IdText::TLSHandshakeTimeout);
        break;
      case tsClosed:
      case tsEof:
        throw EIdTLSHandshakeFailed(IdText::TLSHandshakeClosed);
      case tsSocketError:
        RaiseSocketError(FBinding.LastError());
      case tsFailed:
        throw EIdTLSHandshakeFailed(Format(IdText::TLSHandshakeFailed, FTLS->FailureText()));
    }
  }
}

void TIdIOHandlerSocket::CheckPeer(const TIdTLSPeer& APeer) {
  const TIdCertificateInfo info = TLS().Certificate(APeer.Host, APeer.Port);
  if (info.Fingerprint.empty()) throw EIdTLSCertificateRejected(Format(IdText::TLSCertificateNotTrusted, info.Problem));
  if (!APeer.TrustedFingerprint.empty()) {
    if (FingerprintDigits(info.Fingerprint) != FingerprintDigits(APeer.TrustedFingerprint))
      throw EIdTLSCertificateRejected(Format(IdText::TLSCertificateChanged, info.Fingerprint));
  } else if (!FTLS->Verified()) {
    const bool trusted = APeer.OnVerifyPeer && APeer.OnVerifyPeer(info);
    if (!trusted) throw EIdTLSCertificateRejected(Format(IdText::TLSCertificateNotTrusted, info.Problem));
    // The question may have let the window close the connection meanwhile.
    TLS();
  }
  FPeerFingerprint = info.Fingerprint;
}

void TIdIOHandlerSocket::ShutdownTLS(int AMSec) {
  if (!FTLS) return;
  const TIdWait::TDeadline deadline = TIdWait::After(AMSec < 0 ? -1 : AMSec);
  for (;;) {
    const TIdTLSStatus status = TLS().Shutdown();
    switch (status) {
      case tsDone:
      case tsClosed:
        AwaitPeerClose(std::min(deadline.value_or(TIdWait::Clock::time_point::max()),
                                TIdWait::Clock::now() + std::chrono::milliseconds(KPeerCloseLimit)));
        return;
      case tsWantRead:
      case tsWantWrite:
        if (!WaitUntil(status == tsWantRead ? POLLIN : POLLOUT, deadline))
          throw EIdWriteTimeout(IdText::DataSendTimeout);
        break;
      case tsEof:
      case tsSocketError:
        RaiseSocketError(FBinding.LastError() ? FBinding.LastError() : IdWSA::ConnectionAborted);
      case tsFailed:
        throw EIdTLSError(Format(IdText::TLSFailed, FTLS->FailureText()));
    }
  }
}

void TIdIOHandlerSocket::AwaitPeerClose(TIdWait::Clock::time_point ADeadline) {
  // Closing a socket that holds unread bytes (TLS 1.3 session tickets sent
  // after the handshake) resets the connection, and the reset can destroy
  // the last of our data before the server has read it. So what still comes
  // is read and dropped until the server ends its side, as it does on our alert.
  try {
    char scratch[4096];
    for (;;) {
      const int64_t count = RecvTLS(scratch, sizeof scratch);
      if (count > 0) continue;
      if (count == 0 || FLastError != IdWSA::WouldBlock) return;
      if (!WaitUntil(FTLSWants, ADeadline)) return;
    }
  } catch (const EIdException&) {
    // The alert is out; how the peer ends does not change what it received.
  }
}

std::string TIdIOHandlerSocket::TLSDescription() const { return FTLS ? FTLS->Description() : std::string(); }

SSL_SESSION* TIdIOHandlerSocket::TLSSession() const { return FTLS ? FTLS->Session() : nullptr; }

bool TIdIOHandlerSocket::TLSResumed() const { return FTLS && FTLS->Resumed(); }
