// One file of a transfer queue: what moves where, and how far it got.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TIdQueueDirection : uint8_t { qdDownload, qdUpload };

enum class TIdQueueState : uint8_t {
  // Waits for a transfer connection (possibly until a retry's pause is over).
  qsQueued,
  qsRunning,
  // Stopped by the person; Resume queues it again, a download continuing where it stopped.
  qsPaused,
  qsDone,
  // Error says why.
  qsFailed,
  qsCancelled,
};

struct TIdQueueItem {
  // Given by the queue, unique for its life; 0 before the item is added.
  int Id = 0;
  TIdQueueDirection Direction = TIdQueueDirection::qdDownload;
  // The server's absolute path of the file ("/folder/name"), or a plain name
  // in the folder where the log-in puts a connection.
  std::string RemotePath;
  std::string LocalPath;
  // The server it moves to or from, as the queue's owner names it
  // ("sftp://user@host:port"); the queue itself does not read it.
  std::string Server;
  // Bytes of the whole file, -1 when unknown (nothing is asked to learn it).
  int64_t Size = -1;
  // Downloads that keep times: the remote file's modification time (UTC),
  // when a listing gave it; otherwise MDTM is asked after the transfer.
  std::optional<int64_t> Modified;
  TIdQueueState State = TIdQueueState::qsQueued;
  // Bytes in place so far (a download's local file, an upload's sent bytes).
  int64_t Bytes = 0;
  // Why it failed; for an item that waits to be retried, why the last
  // attempt failed; for a done one, what did not go as asked (its
  // modification time not kept), empty when all did.
  std::string Error;
  // Attempts that ended with a lost connection.
  int LostConnections = 0;
  // Stamped on each copy that the queue tells about (OnChange): a later copy
  // has a higher one, so a listener on another thread can drop one that
  // arrives after a newer. 0 elsewhere.
  uint64_t Revision = 0;
};

// Whether AState is one that the queue will not change by itself any more.
inline bool Settled(TIdQueueState AState) {
  return AState != TIdQueueState::qsQueued && AState != TIdQueueState::qsRunning;
}
