#pragma once
// Writes the queue file on a thread of its own: a queue of many thousand
// files takes long to write, and the window must not wait meanwhile. Write
// hands over what to keep and returns at once; what is handed over while a
// write runs replaces what waited before it (only the newest is written),
// and a long write is followed by a longer rest.
// The destructor waits until the newest is written: the end of a run keeps
// what it left.

#include "settings/QueueFile.h"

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

 private:
  TQueueFile& FFile;
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TSavedQueues> FNext;
  bool FEnding = false;
  std::thread FThread;

  void Run();
};
