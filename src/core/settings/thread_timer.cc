/*
 * Runs delayed tasks one after another on a single thread. `schedule` and `cancel` change two
 * indexes under one mutex, and `run` sleeps until the earliest deadline or a wake-up. A waiting id
 * is in both indexes, so a long task delays those behind it but loses none.
 */
#include "core/settings/thread_timer.h"

namespace nuvra {

ThreadTimer::ThreadTimer() : thread_([this] { run(); }) {}

ThreadTimer::~ThreadTimer() {
  {
    // Set under the lock, so `run` cannot miss the wake-up between checking the flag and going to
    // sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

Timer::TaskId ThreadTimer::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  const TaskId id = next_id_++;
  tasks_.emplace(id, std::move(task));
  due_.emplace(Clock::now() + delay, id);
  wake_.notify_all();
  return id;
}

void ThreadTimer::cancel(TaskId id) {
  std::lock_guard lock(mutex_);
  // A task `run` has already taken is no longer found, and `cancel` returns without waiting for
  // it.
  if (tasks_.erase(id) == 0) return;
  std::erase_if(due_, [id](const auto& entry) { return entry.second == id; });
}

void ThreadTimer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto [deadline, id] = *due_.begin();
    if (Clock::now() < deadline) {
      // Loops back afterwards, since an earlier task may have been added or this one cancelled.
      wake_.wait_until(lock, deadline);
      continue;
    }
    due_.erase(due_.begin());
    auto task = std::move(tasks_.extract(id).mapped());
    // Run without the lock, so the task may schedule and cancel.
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace nuvra
