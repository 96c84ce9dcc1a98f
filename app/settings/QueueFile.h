#pragma once
// The transfer queue's unfinished items of every server, kept across runs as
// a JSON file (QueueFileName in the configuration folder): for each server
// key ("user@host:port") its items in queue order, each with its direction,
// remote and local path, size, bytes in place, state and the remote file's
// time. Never a password: the key names the login, nothing more. The file is
// replaced whole (QSaveFile), readable by the user alone.
//
// A file that is no queue file of this program (damaged, or written by a
// later version) is ignored and left as it is: Store then writes nothing, so
// what it held is not lost.

#include "IdQueueItem.h"

#include <QString>

#include <map>
#include <vector>

using TSavedQueues = std::map<QString, std::vector<TIdQueueItem>>;

class TQueueFile {
 public:
  explicit TQueueFile(QString fileName);

  // Reads the items; a missing file holds none. False, with ErrorText, when
  // the file cannot be read or is no queue file: then nothing is read.
  bool Load();
  // Replaces the file with these items (servers without any left out), mode
  // 0600. False, with ErrorText, when the file was not read or cannot be written.
  bool Store(const TSavedQueues& queues);

  const TSavedQueues& Queues() const { return FQueues; }
  QString ErrorText() const { return FError; }

 private:
  QString FFileName;
  TSavedQueues FQueues;
  bool FLoaded = false;
  QString FError;
};
