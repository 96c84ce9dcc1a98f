// One connection of a transfer queue, on the worker thread that owns it:
// opened at its first item and reused from file to file, so the log-in and
// "TYPE I" are sent once, "CWD" only when the folder changes and "SIZE"
// never (but for the range of a HASH that Verify asks). Knows how to move one item; the queue decides which and when.
#pragma once

#include "IdQueueItem.h"
#include "IdTransferSettings.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TIdSFTP;
class TIdStopSignal;

class TIdTransferConnection {
public:
  // What the queue asks of the item that runs, read between chunks.
  enum TRequest : int { rqNone = 0, rqPause = 1, rqCancel = 2 };

  explicit TIdTransferConnection(const TIdTransferSettings& ASettings);
  // Closes the session, sending QUIT when it is open.
  ~TIdTransferConnection();

  // Called with each new engine before it connects (on the worker thread).
  std::function<void(TIdFTP&)> OnPrepare;
  std::function<void(TIdSFTP&)> OnPrepareSftp;
  // Told the bytes in place while the item moves.
  std::function<void(int64_t ABytes)> OnBytes;
  // What was asked of the running item (Stop); rqNone while nothing was.
  std::atomic<int> Request{rqNone};
  // From any thread: stops the running item with ARequest wherever it
  // waits (the lookup, the connect, a reply, the data), within a moment
  // (EIdTransferAborted); a session whose wait it ended is closed, never
  // read out of step. Every later wait of the connection ends at once,
  // until Ready.
  void Stop(TRequest ARequest);
  // On the worker's thread, before an item: forgets the last Stop.
  void Ready();
  // Downloads and uploads keep modification times (as TIdFTPBatch::KeepTimes).
  bool KeepTimes = false;
  // Each transfer is verified by checksum where the server computes one
  // (IdVerifyChecksum): a mismatch fails it (EIdChecksumMismatch).
  bool Verify = false;

  // The settings of the sessions opened from now on; an open one goes on.
  void SetSettings(const TIdTransferSettings& ASettings) { FSettings = ASettings; }
  // Opens the session when there is none (or it was lost).
  // Throws what TIdFTP::OpenSession throws.
  void Open();
  // Moves AItem, continuing a download from its local file's size when
  // AItem.Bytes says part of it is there and the server takes REST.
  // A download is written as TIdDownloadTarget writes: into a new file
  // that replaces the local one once complete (and, where AItem.Size is
  // known, exactly that long); a paused one, or one whose connection was
  // lost, keeps what came in the local file's place only where no plain
  // file was there, and OnBytes is told what stays.
  // Returns the bytes in place. Throws what the transfer throws;
  // EIdTransferAborted after Request was set.
  int64_t Run(const TIdQueueItem& AItem);
  // What did not go as asked with the item that Run completed last (its
  // modification time not kept, as a batch's report says it); empty when all did.
  const std::string& Remark() const { return FRemark; }
  // With Verify: the item that Run completed last went unverified, the server computing no checksums.
  bool Unverified() const { return FUnverified; }
  // Whether the session is open and usable.
  bool IsOpen() const;
  // Sends QUIT (errors ignored; its reply awaited KQuitTimeout ms at most,
  // not at all after a Stop) and closes the session.
  void Close();
  static constexpr int32_t KQuitTimeout = 2000;
  // When the connection last finished something (for closing it when idle).
  std::chrono::steady_clock::time_point LastUsed() const { return FLastUsed; }

private:
  // Makes ADir the server's current folder unless it is already.
  void EnterFolder(const std::string& ADir);
  int64_t Download(const TIdQueueItem& AItem, const std::string& AName);
  int64_t Upload(const TIdQueueItem& AItem, const std::string& AName);
  // The same over SFTP, by absolute paths (the session has no folder to change).
  void OpenSftp();
  int64_t DownloadSftp(const TIdQueueItem& AItem);
  int64_t UploadSftp(const TIdQueueItem& AItem);
  // The time in the reply to MDTM; none when the server refuses (a server
  // without MDTM is not asked again).
  std::optional<int64_t> TakeTime(const TIdRFCReply& AReply);

  TIdTransferSettings FSettings;
  // Watched by every wait of each engine made here.
  const std::shared_ptr<TIdStopSignal> FStop;
  std::unique_ptr<TIdFTP> FFTP;
  std::unique_ptr<TIdSFTP> FSFTP;
  // The folder the server is in; empty when unknown (the log-in folder).
  std::string FCurrentDir;
  bool FNoMdtm = false;
  // The bytes in place before the running transfer's first (a resumed download's).
  int64_t FBase = 0;
  std::string FRemark;
  bool FUnverified = false;
  // With Verify, after a transfer: the server's checksum of ARemotePath against the local file's.
  void VerifyItem(const TIdQueueItem& AItem, const std::string& ARemotePath);
  std::chrono::steady_clock::time_point FLastUsed = std::chrono::steady_clock::now();
};
