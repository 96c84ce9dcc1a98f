#include "settings/QueueFileWriter.h"

#include <QDebug>

#include <chrono>
#include <utility>

namespace {

// After a write the writer rests this many times as long as the write took:
// a queue of many thousand files, long to write, is written less often and
// never takes more than a tenth of a processor from the transfers.
constexpr int kRestPerWrite = 9;

}  // namespace

TQueueFileWriter::TQueueFileWriter(TQueueFile& file) : FFile(file), FThread([this] { Run(); }) {}

TQueueFileWriter::~TQueueFileWriter() {
  {
    std::lock_guard lock(FLock);
    FEnding = true;
  }
  FWake.notify_one();
  FThread.join();
}

void TQueueFileWriter::Write(TSavedQueues queues) {
  {
    std::lock_guard lock(FLock);
    FNext = std::move(queues);
  }
  FWake.notify_one();
}

bool TQueueFileWriter::Ready() const {
  std::lock_guard lock(FLock);
  return !FNext && !FWriting && std::chrono::steady_clock::now() >= FRestEnd;
}

void TQueueFileWriter::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FNext || FEnding; });
    if (!FNext)
      return;
    const TSavedQueues queues = std::move(*FNext);
    FNext.reset();
    FWriting = true;
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    // Only this thread touches the file once the writer runs.
    if (!FFile.Store(queues))
      qWarning().noquote() << "The transfer queue could not be kept:" << FFile.ErrorText();
    const auto took = std::chrono::steady_clock::now() - start;
    lock.lock();
    FWriting = false;
    FRestEnd = std::chrono::steady_clock::now() + took * kRestPerWrite;
    FWake.wait_until(lock, FRestEnd, [this] { return FEnding; });
  }
}
