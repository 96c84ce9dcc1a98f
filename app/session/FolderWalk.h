#pragma once
// One folder walk of the transfer queue: a session of its own on a thread of
// its own (never the browsing session, so the window goes on browsing), that
// lists the folders, makes them (a download's local ones, an upload's remote
// ones) and hands each file over to the queue. A question that the walk
// must ask the person (about an existing local file) goes to the GUI
// thread, the walk waiting for the answer; Stop releases it.

#include "IdFTPBatch.h"
#include "IdTransferSettings.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class QObject;
class TIdComponent;
class TIdStopSignal;

class TFolderWalk {
 public:
  // The walk itself, run on the batch (DownloadFolder or UploadFolder).
  using TBody = std::function<TIdBatchReport(TIdFTPBatch&)>;
  // Run on the walk's thread: each file found (with the walk, to Ask about
  // it), then the report once the walk has ended.
  using THandOver = std::function<void(TFolderWalk&, const TIdBatchHandOver&)>;
  using TEnded = std::function<void(const TIdBatchReport&)>;

  // Starts at once. ARoot names the walk in a report line about an error
  // that ended it (the session could not be opened or was lost).
  TFolderWalk(const TIdTransferSettings& settings, bool keepTimes, const std::string& root, TBody body,
              THandOver handOver, TEnded ended);
  // Stops the walk and waits for its thread, which ends within a moment
  // (the window's thread hands a stopped walk to TIdReaper instead).
  ~TFolderWalk();
  TFolderWalk(const TFolderWalk&) = delete;
  TFolderWalk& operator=(const TFolderWalk&) = delete;

  // Returns at once: the walk stops wherever its session waits (the stop
  // signal), a question it waits for is answered "skip", and its `ended`
  // is not called any more.
  void Stop();
  // From the walk's thread: asks `question` on the thread of `context` and
  // waits for the answer; skip once stopped or when `context` is gone.
  // `when`, if set, is handed the asking there and runs it when the thread
  // is ready for a question (the walk waits meanwhile).
  TIdExistingAction Ask(QObject* context, std::function<TIdExistingAction()> question,
                        const std::function<void(std::function<void()>)>& when = {});

 private:
  // What the walk and the GUI thread share about the question asked.
  struct TQuestion {
    std::mutex Lock;
    std::condition_variable Answered;
    bool Stopped = false;
    uint64_t Asked = 0;
    std::optional<TIdExistingAction> Answer;
  };

  void Run(const TIdTransferSettings& settings, bool keepTimes, const std::string& root, const TBody& body,
           const THandOver& handOver, const TEnded& ended);
  // The walk on the batch over the engine (FTP or SFTP) that AOpen opens.
  void Walk(TIdFTPBatch& batch, TIdComponent& engine, const std::function<void()>& open, bool keepTimes,
            const std::string& root, const TBody& body, const THandOver& handOver, TIdBatchReport& report);

  std::atomic<bool> FStopped{false};
  // Watched by every wait of the walk's session.
  const std::shared_ptr<TIdStopSignal> FStop;
  std::shared_ptr<TQuestion> FQuestion = std::make_shared<TQuestion>();
  std::thread FThread;
};
