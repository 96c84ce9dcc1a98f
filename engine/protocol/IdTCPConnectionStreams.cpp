// TIdTCPConnection: moving whole streams over a data connection.
#include "IdTCPConnection.h"

#include "IdAntiFreeze.h"
#include "IdException.h"
#include "IdPipe.h"
#include "Stream.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Bytes asked of the socket by one receive of a stream: many chunks.
constexpr int64_t KReceiveBlock = 256 * 1024;

// Bytes that wake a wait of a flowing stream: half a block, so that a wake-up
// moves a lot, yet the sender never finds this side's window closed.
constexpr size_t KReceiveBatch = KReceiveBlock / 2;

// Batches the transport's receives for the length of one stream.
class TReceiveBatch {
public:
  explicit TReceiveBatch(std::shared_ptr<TIdIOHandlerSocket> AIO) : FIO(std::move(AIO)) {
    // Over TLS the records are decrypted as they come: waiting there for a
    // batch of ciphertext only holds the sender back (1 GiB from vsftpd took
    // 2.5 s with the batch, 1.75 s without).
    if (FIO && !FIO->Encrypted()) FIO->SetReceiveBatch(KReceiveBatch);
  }
  ~TReceiveBatch() {
    if (FIO) FIO->SetReceiveBatch(0);
  }
  TReceiveBatch(const TReceiveBatch&) = delete;
  TReceiveBatch& operator=(const TReceiveBatch&) = delete;

private:
  // Held, as the receive holds it, in case a handler frees the connection's transport.
  std::shared_ptr<TIdIOHandlerSocket> FIO;
};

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

// Every full chunk of the socket's bytes is reported once, however the
// receives happen to split them.
struct TIdTCPConnection::TChunkReport {
  TIdTCPConnection& Connection;
  const int64_t Chunk;
  int64_t Received = 0;
  int64_t Reported = 0;

  void Add(int64_t ACount) {
    Received += ACount;
    while (Received - Reported >= Chunk) {
      Reported += Chunk;
      Connection.AddProgress(wmRead, Chunk);
    }
  }
  // Bytes of a chunk not yet complete are in hand.
  bool ChunkStarted() const { return Received > Reported; }
};

void TIdTCPConnection::ReceiveUntilClose(TStream& ADest) {
  BeginProgress(wmRead, 0);
  TChunkReport report{*this, std::max(RecvBufferSize, 1)};
  // Where the socket's bytes begin in ADest: a failure keeps the reported ones.
  int64_t start = ADest.Position();
  try {
    const std::string_view pending = PendingInput();
    if (!pending.empty()) {
      ADest.Write(pending.data(), static_cast<int64_t>(pending.size()));
      ExtractPending(nullptr, static_cast<int64_t>(pending.size()));
    }
    start = ADest.Position();
    TReceiveBatch batch(FIOHandler);
    if (!ReceiveBySplice(ADest, report)) ReceiveByCopy(ADest, report);
  } catch (...) {
    Quietly([&] { EndProgress(wmRead); });
    // The bytes of the incomplete chunk (and of a failed write) are dropped.
    Quietly([&] { ADest.SetPosition(std::min(ADest.Position(), start + report.Reported)); });
    Quietly([&] {
      if (ADest.Size() > ADest.Position()) ADest.Truncate();
    });
    throw;
  }
  // The last, incomplete chunk of an orderly close stays written, unreported.
  EndProgress(wmRead);
  if (ADest.Size() > ADest.Position()) ADest.Truncate();
}

void TIdTCPConnection::ReceiveByCopy(TStream& ADest, TChunkReport& AReport) {
  // Receives of many chunks at once: far fewer calls into the system than
  // one per chunk, and the block still fits the processor's cache.
  const int64_t block = AReport.Chunk * std::max<int64_t>(1, KReceiveBlock / AReport.Chunk);
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(block)]);
  TIdAntiFreeze::TPacing pacing;
  while (IsConnected()) {
    const size_t got = ReceiveChunk(buffer.get(), static_cast<size_t>(block), AReport.ChunkStarted());
    if (got > 0) {
      AReport.Add(static_cast<int64_t>(got));
      ADest.Write(buffer.get(), static_cast<int64_t>(got));
    }
    KeepWindowAlive(pacing);
  }
}

bool TIdTCPConnection::ReceiveBySplice(TStream& ADest, TChunkReport& AReport) {
  if (!FIOHandler || !FIOHandler->ReceivesToPipe() || !ADest.CanWriteFromPipe()) return false;
  TIdPipe pipe;
  if (!pipe.Open(static_cast<size_t>(KReceiveBlock))) return false;
  TIdAntiFreeze::TPacing pacing;
  while (IsConnected()) {
    const size_t got = ReceiveChunk(nullptr, pipe.Capacity(), AReport.ChunkStarted(), pipe.WriteEnd());
    if (got > 0) {
      AReport.Add(static_cast<int64_t>(got));
      ADest.WriteFromPipe(pipe.ReadEnd(), static_cast<int64_t>(got));
    }
    KeepWindowAlive(pacing);
  }
  return true;
}

void TIdTCPConnection::KeepWindowAlive(TIdAntiFreeze::TPacing& APacing) {
  // While data flows no wait may be needed at all, so the window gets its
  // turn here too, by time; one clock reading per receive otherwise.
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

size_t TIdTCPConnection::ReceiveChunk(char* ABuffer, size_t ACount, bool AChunkStarted, int APipe) {
  CheckNotBusy();
  // Held locally so that a CloseSession run by the anti-freeze's handler
  // cannot free the transport that this wait is using.
  auto io = FIOHandler;
  if (!io) throw EIdNotConnected(IdText::NotConnected);
  const int wait = ReadTimeout > 0 ? ReadTimeout : -2;
  for (;;) {
    if (!io->Connected()) {
      // Closed under us (CancelWait, AbortTransfer): the end of the data.
      FConnectionClosed = true;
      return 0;
    }
    // Take what is there first; wait only when nothing is, which saves a
    // readiness call per receive while the data flows.
    const int64_t count = APipe >= 0 ? io->ReceiveToPipeNoWait(APipe, ACount) : io->RecvNoWait(ABuffer, ACount);
    if (count > 0) return static_cast<size_t>(count);
    if (count < 0 && io->LastError() == IdWSA::WouldBlock) {
      bool readable;
      try {
        TWaitScope scope(*this);
        readable = io->Readable(wait);
      } catch (const EIdConnClosedGracefully&) {
        FConnectionClosed = true;
        return 0;
      }
      if (!readable) throw EIdReadTimeout(IdText::ReadTimeout);
      continue;
    }
    if (count < 0) {
      const int32_t err = io->LastError();
      const bool aborted = err == IdWSA::ConnectionAborted || err == IdWSA::Shutdown;
      // An aborted connection ends the data like a close, unless the chunk it cut had not begun.
      if (aborted) CloseTransport();
      if (!aborted || !AChunkStarted) RaiseSocketError(err);
    }
    FConnectionClosed = true;
    return 0;
  }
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
