#pragma once
// The transfer queue's unfinished items of every server, kept across runs as
// a JSON file (QueueFileName in the configuration folder): for each server
// key ("sftp://user@host:port", TTransferQueue::ServerKey) its items in
// queue order, each with its direction, remote and local path, size, bytes
// in place, state and the remote file's time. Never a password: the key names the login, nothing more. The file is
// replaced whole (QSaveFile), readable by the user alone.
//
// A file that is no queue file of this program (damaged, or written by a
// later version), or that others than the user could have written (not
// theirs, or writable by group or others, as the trust file), is ignored and
// left as it is: Store then writes nothing, so what it held is not lost.
// Since an item says where a local file is written, an item whose local
// path is not absolute or holds "..", or whose direction or state is none
// this program writes, is refused: left out, with a line that says why.
// A key without a scheme ("user@host:port", as earlier versions wrote
// before SFTP came) is read as plain FTP's ("ftp://user@host:port").

#include "IdQueueItem.h"

#include <QString>
#include <QStringList>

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
  // One line per item that the last Load refused: its server, its remote
  // path and why.
  const QStringList& Refused() const { return FRefused; }
  QString ErrorText() const { return FError; }

 private:
  QString FFileName;
  TSavedQueues FQueues;
  QStringList FRefused;
  bool FLoaded = false;
  QString FError;
};
