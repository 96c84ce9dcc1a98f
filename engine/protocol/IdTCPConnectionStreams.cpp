// TIdTCPConnection: moving whole streams over a data connection.
#include "IdTCPConnection.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "Stream.h"

#include <algorithm>
#include <memory>

namespace {

// Runs the closing steps of a stream operation that failed: they must not
// hide the error that ended it.
template <typename F>
void Quietly(F AStep) {
  try {
    AStep();
  } catch (...) {
  }
}

}  // namespace

void TIdTCPConnection::ReceiveUntilClose(TStream& ADest) {
  BeginProgress(wmRead, 0);
  try {
    const std::string_view pending = PendingInput();
    if (!pending.empty()) {
      ADest.Write(pending.data(), static_cast<int64_t>(pending.size()));
      ExtractPending(nullptr, static_cast<int64_t>(pending.size()));
    }
    const size_t chunk = static_cast<size_t>(std::max(RecvBufferSize, 1));
    // One transfer buffer for the whole receive, filled straight from the
    // socket: the bytes are copied once, into the destination.
    std::unique_ptr<char[]> buffer(new char[chunk]);
    TIdAntiFreeze::TPacing pacing;
    while (IsConnected()) {
      const size_t filled = ReceiveChunk(buffer.get(), chunk);
      if (filled == chunk) AddProgress(wmRead, static_cast<int64_t>(chunk));
      // The last, incomplete chunk of an orderly close is written unreported.
      ADest.Write(buffer.get(), static_cast<int64_t>(filled));
      KeepWindowAlive(pacing);
    }
  } catch (...) {
    Quietly([&] { EndProgress(wmRead); });
    Quietly([&] {
      if (ADest.Size() > ADest.Position()) ADest.Truncate();
    });
    throw;
  }
  EndProgress(wmRead);
  if (ADest.Size() > ADest.Position()) ADest.Truncate();
}

void TIdTCPConnection::KeepWindowAlive(TIdAntiFreeze::TPacing& APacing) {
  // While data flows no wait may be needed at all, so the window gets its
  // turn here too, by time; one clock reading per chunk otherwise.
  try {
    // The handler runs as in any wait: a second exchange from it is refused.
    TWaitScope scope(*this);
    APacing.Tick();
  } catch (...) {
    // Whatever the handler threw ends the transfer midway.
    CloseTransport();
    throw;
  }
  // A CancelWait from the handler closed the socket: the loop ends as for a
  // close, like a cancelled wait in ReceiveChunk.
}

size_t TIdTCPConnection::ReceiveChunk(char* ABuffer, size_t ACount) {
  CheckNotBusy();
  // Held locally so that a CloseSession run by the anti-freeze's handler
  // cannot free the transport that this wait is using.
  auto io = FIOHandler;
  if (!io) throw EIdNotConnected(IdText::NotConnected);
  const int wait = ReadTimeout > 0 ? ReadTimeout : -2;
  size_t filled = 0;
  while (filled < ACount) {
    if (!io->Connected()) {
      // Closed under us (CancelWait, AbortTransfer): the end of the data.
      FConnectionClosed = true;
      break;
    }
    // Take what is there first; wait only when nothing is, which saves a
    // readiness call per chunk while the data flows.
    const int64_t count = io->RecvNoWait(ABuffer + filled, ACount - filled);
    if (count > 0) {
      filled += static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && io->LastError() == 10035) {
      bool readable;
      try {
        TWaitScope scope(*this);
        readable = io->Readable(wait);
      } catch (const EIdConnClosedGracefully&) {
        FConnectionClosed = true;
        break;
      }
      if (!readable) throw EIdReadTimeout(IdText::ReadTimeout);
      continue;
    }
    if (count < 0) {
      const int32_t err = io->LastError();
      // An aborted connection ends the data like a close, unless it brought nothing.
      if ((err != 10053 && err != 10058) || filled == 0) {
        if (err == 10053 || err == 10058) CloseTransport();
        RaiseSocketError(err);
      }
      CloseTransport();
    }
    FConnectionClosed = true;
    break;
  }
  return filled;
}

void TIdTCPConnection::SendStream(TStream& ASource, bool AFromStart) {
  if (AFromStart) ASource.SetPosition(0);
  const int64_t end = ASource.Size();
  BeginProgress(wmWrite, end - ASource.Position());
  try {
    const int64_t chunk = std::max(SendBufferSize, 1);
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(chunk)]);
    TIdAntiFreeze::TPacing pacing;
    for (;;) {
      const int64_t n = std::min(end - ASource.Position(), chunk);
      if (n <= 0) break;
      const int64_t got = ASource.Read(buffer.get(), n);
      if (got <= 0) throw EIdNoDataToRead(IdText::NoDataToRead);
      SendChunk(buffer.get(), static_cast<size_t>(got));
      KeepWindowAlive(pacing);
    }
  } catch (...) {
    Quietly([&] { EndProgress(wmWrite); });
    throw;
  }
  EndProgress(wmWrite);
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
    if (sent < 0 && io->LastError() == 10035) {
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
      if (err == 10053 || err == 10054 || err == 10058) LoseSession();
      RaiseSocketError(err);
    }
    AddProgress(wmWrite, sent);
    pos += static_cast<size_t>(sent);
  }
}
