#include "IdReaper.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

std::mutex GLock;
std::condition_variable GDone;
int GRunning = 0;

void Ended() {
  std::lock_guard lock(GLock);
  --GRunning;
  GDone.notify_all();
}

// Runs its function when it goes: on the reaper's thread, or here when
// no thread could be had and the thread's function was dropped unrun.
struct TJob {
  std::function<void()> End;
  ~TJob() {
    if (End) End();
  }
};

}  // namespace

void TIdReaper::Collect(std::function<void()> AEnd) {
  {
    std::lock_guard lock(GLock);
    ++GRunning;
  }
  auto job = std::make_unique<TJob>();
  job->End = std::move(AEnd);
  try {
    std::thread([job = std::move(job)]() mutable {
      job.reset();
      Ended();
    }).detach();
  } catch (const std::system_error&) {
    Ended();
  }
}

bool TIdReaper::WaitForAll(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(GLock);
  return GDone.wait_for(lock, ATimeout, [] { return GRunning == 0; });
}
