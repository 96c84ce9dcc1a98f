#pragma once
// One part of a synchronize that talks to the server (the comparison, the
// folders made before the copies, the deletes after them): on a thread of
// its own, over a session of its own (IdOpenRemoteSession), so the window's
// thread never waits for it. What it tells the window arrives there as
// queued calls; once stopped, nothing more arrives.

#include "IdTransferSettings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QObject;
class TIdRemoteFileSystem;
class TIdStopSignal;

class TSyncJob {
 public:
  // Runs `call` on the window's thread, unless the job is stopped by then;
  // callable from the job's thread, also after the job has gone.
  using TPost = std::function<void(std::function<void()> call)>;
  using TBody = std::function<void(TIdRemoteFileSystem& remote, const TPost& post)>;
  using TEnded = std::function<void(const QString& error)>;

  // Starts at once: opens the session, runs `body` on it and closes it, then
  // calls `ended` on the thread of `context` with why it failed (empty when
  // it did not). The job's copy of the password is wiped when it ends.
  TSyncJob(QObject* context, const TIdTransferSettings& settings, TBody body, TEnded ended);
  // Stops the job; its thread ends on its own (TIdReaper), never waited for here.
  ~TSyncJob();
  TSyncJob(const TSyncJob&) = delete;
  TSyncJob& operator=(const TSyncJob&) = delete;

  // Returns at once: every wait of the job's sessions ends, and nothing
  // more is told to the window. OnStop, when set, is called first.
  void Stop();
  std::function<void()> OnStop;
  // The signal that the job's sessions watch (for sessions of its own that the body opens).
  std::shared_ptr<TIdStopSignal> StopSignal() const;

 private:
  struct TShared {
    std::mutex Lock;
    bool Stopped = false;
    QObject* Context = nullptr;
  };
  // The thread's own: it may outlive the job.
  static void Run(const std::shared_ptr<TShared>& shared,
                  const std::shared_ptr<TIdStopSignal>& stop, TIdTransferSettings& settings,
                  const TBody& body, const TEnded& ended);
  static void Post(const std::shared_ptr<TShared>& shared, std::function<void()> call);

  const std::shared_ptr<TShared> FShared;
  const std::shared_ptr<TIdStopSignal> FStop;
  std::shared_ptr<std::thread> FThread;
};
