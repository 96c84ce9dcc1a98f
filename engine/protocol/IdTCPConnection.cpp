#include "IdTCPConnection.h"

#include "IdException.h"
#include "IdSecretText.h"
#include "IdStopSignal.h"
#include "IdStrings.h"

#include <algorithm>
#include <cstring>

namespace {

// Consumed bytes are moved out of the buffer's front only once this many have gathered.
constexpr size_t KCompactThreshold = 32768;

}  // namespace

TIdTCPConnection::TIdTCPConnection() = default;

TIdTCPConnection::~TIdTCPConnection() { CloseTransport(); }

// ---------------------------------------------------------------------------
// Waits and the busy guard

TIdTCPConnection::TWaitScope::TWaitScope(TIdTCPConnection& AConnection) : FConnection(AConnection) {
  ++FConnection.FWaitDepth;
}

TIdTCPConnection::TWaitScope::~TWaitScope() { --FConnection.FWaitDepth; }

void TIdTCPConnection::CheckNotBusy() const {
  // Only a handler run by the anti-freeze during one of our waits gets here
  // with a wait running; its exchange would steal the awaited reply.
  if (FWaitDepth > 0) throw EIdConnectionBusy(IdText::ConnectionBusy);
}

void TIdTCPConnection::CancelWait() { CloseTransport(); }

// ---------------------------------------------------------------------------
// PendingInput

std::string_view TIdTCPConnection::PendingInput() const {
  return std::string_view(FPending).substr(FPendingStart);
}

void TIdTCPConnection::ClearReceiveState() {
  DiscardPending();
  FConnectionClosed = false;
  FSessionLost = false;
}

void TIdTCPConnection::DiscardPending() {
  FPending.clear();
  FPendingStart = 0;
}

void TIdTCPConnection::ExtractPending(void* ADest, int64_t ACount) {
  if (ACount <= 0) return;
  if (static_cast<uint64_t>(ACount) > FPending.size() - FPendingStart)
    throw EIdNotEnoughDataInBuffer(IdText::NotEnoughDataInBuffer);
  if (ADest) std::memcpy(ADest, FPending.data() + FPendingStart, static_cast<size_t>(ACount));
  FPendingStart += static_cast<size_t>(ACount);
  if (FPendingStart == FPending.size()) {
    DiscardPending();
  } else if (FPendingStart >= KCompactThreshold) {
    FPending.erase(0, FPendingStart);
    FPendingStart = 0;
  }
  AddProgress(wmRead, ACount);
}

void TIdTCPConnection::SetIOHandler(std::shared_ptr<TIdIOHandlerSocket> AValue) {
  FIOHandler = std::move(AValue);
  FOwnsTransport = false;
  if (FIOHandler && FStop) FIOHandler->SetStopSignal(FStop);
}

void TIdTCPConnection::SetStopSignal(std::shared_ptr<const TIdStopSignal> AStop) {
  FStop = std::move(AStop);
  if (FIOHandler) FIOHandler->SetStopSignal(FStop);
}

// ---------------------------------------------------------------------------
// Sending

void TIdTCPConnection::SendLine(std::string_view AText) {
  // A CR, LF or NUL inside a command would end it early and let the rest
  // pass as a second command (RFC 959 4.1.3: a line ends with CR LF).
  if (AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EIdUnsafeCommandLine(IdText::UnsafeCommandLine);
  // The line may carry a password (PASS): its copy is wiped once sent, or
  // once the send failed.
  TIdSecretText line(AText.size() + 2);
  line.Append(AText).Append("\r\n");
  SendText(line.View());
  if (OnLog) OnLog(this, lkCommand, LoggedCommand(AText));
}

void TIdTCPConnection::SendText(std::string_view AText) {
  if (AText.empty()) return;
  if (FSessionLost) throw EIdNotConnected(IdText::NotConnected);
  // A server that stops reading must not hold a command forever: the send
  // waits as a data send does, bounded by ReadTimeout, the window alive.
  SendChunk(AText.data(), AText.size());
}

void TIdTCPConnection::SendChunk(const char* ABytes, size_t ACount) {
  CheckNotBusy();
  CheckDisconnected(true, true);
  if (!IsConnected()) throw EIdNotConnected(IdText::NotConnected);
  auto io = FIOHandler;
  const int wait = ReadTimeout > 0 ? ReadTimeout : -2;
  size_t pos = 0;
  while (pos < ACount) {
    const int64_t sent = io->SendNoWait(ABytes + pos, ACount - pos);
    if (sent < 0 && io->LastError() == IdWSA::WouldBlock) {
      // The peer's window is full: wait (bounded, the window kept alive) until it takes more.
      bool writable;
      {
        TWaitScope scope(*this);
        writable = io->Writable(wait);
      }
      if (!writable) {
        // Part of the bytes went out: what follows could never be read in step.
        LoseSession();
        throw EIdWriteTimeout(IdText::DataSendTimeout);
      }
      continue;
    }
    FConnectionClosed = sent == 0;
    CheckDisconnected(true, false);
    if (sent < 0) {
      const int32_t err = io->LastError();
      if (err == IdWSA::ConnectionAborted || err == IdWSA::ConnectionReset || err == IdWSA::Shutdown) LoseSession();
      RaiseSocketError(err);
    }
    AddProgress(wmWrite, sent);
    pos += static_cast<size_t>(sent);
  }
}

// ---------------------------------------------------------------------------
// Receiving

int64_t TIdTCPConnection::ReceiveMore() {
  CheckNotBusy();
  CheckDisconnected(true, false);
  if (!IsConnected()) throw EIdNotConnected(IdText::NotConnected);
  // Held locally so that a CloseSession run by the anti-freeze's handler
  // cannot free the transport that this wait is using.
  auto io = FIOHandler;
  int wait = ReadTimeout > 0 ? ReadTimeout : -2;
  int64_t count = 0;
  do {
    bool readable;
    {
      TWaitScope scope(*this);
      readable = io->Readable(wait);
    }
    if (!readable) throw EIdReadTimeout(IdText::ReadTimeout);
    FScratch.resize(static_cast<size_t>(std::max(RecvBufferSize, 1)));
    count = io->Recv(FScratch.data(), FScratch.size());
    FConnectionClosed = count == 0;
    if (count < 0) {
      int32_t err = io->LastError();
      if (err != IdWSA::ConnectionAborted && err != IdWSA::Shutdown) RaiseSocketError(err);
      count = 0;
      LoseSession();
      if (PendingInput().empty()) RaiseSocketError(err);
    }
    if (count > 0) FPending.append(FScratch.data(), static_cast<size_t>(count));
    CheckDisconnected(true, false);
  } while (count == 0 && IsConnected());
  return count;
}

std::string TIdTCPConnection::ReceiveLine() {
  CheckNotBusy();
  const size_t limit = MaxLineLength > 0 ? static_cast<size_t>(MaxLineLength) : 0;
  size_t found = 0;    // 1-based position of the first LF, 0 while none is known
  size_t scanned = 0;  // bytes already searched; never searched again
  auto tooLong = [&]() -> std::string {
    if (MaxLineAction == maException) throw EIdReadLnMaxLineLengthExceeded(IdText::MaxLineLengthExceeded);
    std::string part(PendingInput().substr(0, limit));
    ExtractPending(nullptr, static_cast<int64_t>(limit));
    return part;
  };
  do {
    std::string_view pending = PendingInput();
    if (!pending.empty()) {
      size_t lf = pending.find('\n', scanned);
      if (lf != std::string_view::npos) found = lf + 1;
      scanned = pending.size();
    }
    if (limit != 0 && found > 0 && found - 1 > limit) return tooLong();
    if (found == 0) {
      if (limit != 0 && scanned > limit) return tooLong();
      CheckDisconnected(true, true);
      if (ReceiveMore() == 0) return {};
    }
  } while (found == 0);
  std::string line(PendingInput().substr(0, found - 1));
  ExtractPending(nullptr, static_cast<int64_t>(found));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string TIdTCPConnection::ReceiveNonBlankLine(int32_t AMaxTries) {
  std::string result;
  for (int32_t tries = 0; result.empty() && tries < AMaxTries; ++tries) result = std::string(IdStrings::TrimControl(ReceiveLine()));
  return result;
}

void TIdTCPConnection::ReceiveBytes(void* ADest, int64_t ACount) {
  if (ACount <= 0 || !ADest) return;
  CheckNotBusy();
  while (static_cast<int64_t>(PendingInput().size()) < ACount) {
    ReceiveMore();
    CheckDisconnected(true, true);
  }
  ExtractPending(ADest, ACount);
}

// ---------------------------------------------------------------------------
// Replies

void TIdTCPConnection::ReadRawReply() {
  if (FSessionLost) throw EIdNotConnected(IdText::NotConnected);
  try {
    std::vector<std::string> lines;
    // Every line counts, blank ones included, so that neither endless
    // continuation lines nor endless blank lines can hold the reader.
    int64_t size = 0;
    auto nextLine = [&] {
      std::string line;
      while (line.empty()) {
        std::string raw = ReceiveLine();
        size += static_cast<int64_t>(raw.size()) + 2;
        if (size > MaxReplySize) throw EIdReplyTooLarge(IdText::ReplyTooLarge);
        line = std::string(IdStrings::TrimControl(raw));
      }
      if (OnLog) OnLog(this, lkReply, line);
      lines.push_back(std::move(line));
      return std::string_view(lines.back());
    };
    std::string_view first = nextLine();
    if (first.size() > 3 && first[3] == '-') {
      const std::string marker = std::string(first.substr(0, 3)) + " ";
      for (;;) {
        std::string_view line = nextLine();
        if (line.size() < 4 || IdStrings::EqualsNoCase(line.substr(0, 4), marker)) break;
      }
    }
    LastReply.ParseReply(lines);
  } catch (const EIdReadTimeout&) {
    // The reply may still come; it must never be read as the next command's.
    LoseSession();
    throw;
  } catch (const EIdReplyTooLarge&) {
    LoseSession();
    throw;
  } catch (const EIdSocketError&) {
    // Whatever of the reply had come is gone with the connection.
    LoseSession();
    throw;
  }
}

int16_t TIdTCPConnection::CheckReplyCode(int16_t ACode, const std::vector<int16_t>& AExpected) {
  if (AExpected.empty() || std::find(AExpected.begin(), AExpected.end(), ACode) != AExpected.end())
    return ACode;
  RaiseReplyError();
  return ACode;  // not reached: RaiseReplyError always throws
}

void TIdTCPConnection::RaiseReplyError() {
  std::string message;
  for (const std::string& line : LastReply.Text) message += line + "\r\n";
  throw EIdProtocolReplyError(LastReply.NumericCode(), message);
}

int16_t TIdTCPConnection::ReadReply(const std::vector<int16_t>& AExpected) {
  ReadRawReply();
  return CheckReplyCode(static_cast<int16_t>(LastReply.NumericCode()), AExpected);
}

int16_t TIdTCPConnection::SendCommand(std::string_view ALine, const std::vector<int16_t>& AExpected) {
  SendLine(ALine);
  return ReadReply(AExpected);
}

int16_t TIdTCPConnection::SendCommand(std::string_view ALine, int16_t AExpected) {
  if (AExpected == -1) return SendCommand(ALine, std::vector<int16_t>{});
  return SendCommand(ALine, std::vector<int16_t>{AExpected});
}

// ---------------------------------------------------------------------------
// Connection state

void TIdTCPConnection::CheckDisconnected(bool ARaise, bool AIgnorePending) {
  bool disconnected = false;
  if (FConnectionClosed || !FIOHandler) {
    if (FIOHandler) {
      LoseSession();
      disconnected = true;
    }
  } else {
    disconnected = !FIOHandler->Connected();
  }
  if (disconnected && ARaise && (PendingInput().empty() || AIgnorePending))
    throw EIdConnClosedGracefully(IdText::ConnectionClosedGracefully);
}

bool TIdTCPConnection::ClosedWhileIdle() {
  if (Waiting() || FSessionLost || !FIOHandler || !FIOHandler->Connected()) return false;
  if (!FConnectionClosed && !TakeArrivedInput()) return false;
  ReadFarewell();
  LoseSession();
  return true;
}

bool TIdTCPConnection::TakeArrivedInput() {
  auto io = FIOHandler;
  FScratch.resize(static_cast<size_t>(std::max(RecvBufferSize, 1)));
  try {
    for (;;) {
      if (static_cast<int64_t>(PendingInput().size()) > MaxReplySize) return false;
      const int64_t count = io->RecvNoWait(FScratch.data(), FScratch.size());
      if (count < 0 && io->LastError() == IdWSA::WouldBlock) return false;
      if (count <= 0) break;
      FPending.append(FScratch.data(), static_cast<size_t>(count));
    }
  } catch (const EIdException&) {
    // A broken TLS stream is as unusable as a closed one.
  }
  FConnectionClosed = true;
  return true;
}

void TIdTCPConnection::ReadFarewell() {
  try {
    // Every receive finds the stream's end at once: nothing here waits.
    while (!PendingInput().empty()) ReadRawReply();
  } catch (const EIdException&) {
    // A partial line or an oversized reply: the session ends all the same.
  }
}

bool TIdTCPConnection::IsConnected() {
  CheckDisconnected(false, false);
  return FIOHandler && FIOHandler->Connected();
}

void TIdTCPConnection::LoseSession() {
  if (!DropSession()) return;
  ReportStatus(hsDisconnected);
  if (OnDisconnected) OnDisconnected(this);
}

bool TIdTCPConnection::DropSession() {
  // A socket that this side closed was closed by CloseSession or CancelWait,
  // and the CloseSession that follows those reports the close.
  if (FSessionLost || !FIOHandler || !FIOHandler->Connected()) return false;
  CloseTransport();
  FSessionLost = true;
  return true;
}

void TIdTCPConnection::CloseTransport() {
  if (!FIOHandler) return;
  FConnectionClosed = true;
  FIOHandler->Close();
}

void TIdTCPConnection::CloseSession() {
  ReportStatus(hsDisconnecting);
  CloseTransport();
  if (FOwnsTransport) {
    // A wait that is using the transport holds its own reference to it.
    FIOHandler.reset();
    FOwnsTransport = false;
  }
  if (OnDisconnected) OnDisconnected(this);
  ReportStatus(hsDisconnected);
}
