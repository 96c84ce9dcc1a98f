#pragma once
// Writes the queue file on a thread of its own: a queue of many thousand
// files takes long to write, and the window must not wait meanwhile. Write
// hands over what to keep and returns at once; what is handed over while a
// write runs replaces what waited before it (only the newest is written),
// and a long write is followed by a longer rest.
// The destructor waits until the newest is written: the end of a run keeps
// what it left.

#include "settings/QueueFile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

class TQueueFileWriter {
 public:
  // `file` must have been read (TQueueFile::Load) and outlive the writer.
  explicit TQueueFileWriter(TQueueFile& file);
  ~TQueueFileWriter();
  TQueueFileWriter(const TQueueFileWriter&) = delete;
  TQueueFileWriter& operator=(const TQueueFileWriter&) = delete;

  void Write(TSavedQueues queues);
  // Whether a write would start now: none waits or runs, and the rest after
  // the last one is over. Gathering a large queue's items takes long too:
  // the caller gathers them when the writer is ready for them.
  bool Ready() const;

 private:
  TQueueFile& FFile;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TSavedQueues> FNext;
  bool FEnding = false;
  bool FWriting = false;
  std::chrono::steady_clock::time_point FRestEnd;
  std::thread FThread;

  void Run();
};
