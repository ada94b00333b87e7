/*
 * Runs queued jobs one at a time on a detached thread while each caller waits for its own job.
 * Callers and thread meet in Shared, where one mutex guards the state and one condition variable
 * announces new work, outcomes and the stop. The first run starts the thread.
 */
#include "platform/win32/leavable_worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace nuvra {

namespace {

struct Job {
  std::function<Result<void>()> work;
  std::optional<Result<void>> outcome;
};

}  // namespace

// Shared with the thread, which may outlive the worker.
struct LeavableWorker::Shared {
  std::mutex mutex;
  // Both the thread and the callers wait on this, so notify_all is needed: notify_one could wake a
  // caller and leave the thread asleep.
  std::condition_variable changed;
  std::deque<std::shared_ptr<Job>> jobs;
  bool stopping = false;
  bool started = false;
};

LeavableWorker::LeavableWorker() : shared_(std::make_shared<Shared>()) {}

LeavableWorker::~LeavableWorker() { stop(); }

std::optional<Result<void>> LeavableWorker::run(std::function<Result<void>()> work) {
  auto job = std::make_shared<Job>(Job{std::move(work), std::nullopt});
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return std::nullopt;
  shared_->jobs.push_back(job);
  if (!shared_->started) {
    shared_->started = true;
    // Detached: a call that never returns must not hold up the program's end.
    std::thread([shared = shared_] {
      std::unique_lock lock(shared->mutex);
      for (;;) {
        shared->changed.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
        // Jobs still queued are not run; their callers wake by the same flag.
        if (shared->stopping) return;
        const std::shared_ptr<Job> next = std::move(shared->jobs.front());
        shared->jobs.pop_front();
        // Released during the work, so that stop and further calls get through while it hangs.
        lock.unlock();
        Result<void> outcome = next->work();
        lock.lock();
        next->outcome = std::move(outcome);
        shared->changed.notify_all();
      }
    }).detach();
  }
  shared_->changed.notify_all();
  shared_->changed.wait(lock, [&] { return shared_->stopping || job->outcome.has_value(); });
  // Empty if the stop came before an outcome was stored.
  return job->outcome;
}

void LeavableWorker::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
}

}  // namespace nuvra
