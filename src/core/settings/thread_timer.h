// The production timer: one thread that sleeps until the next task is due.
// With nothing scheduled it sleeps without waking at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/platform/timer.h"

namespace nuvra {

class ThreadTimer final : public Timer {
 public:
  ThreadTimer();
  // Drops the tasks that are not yet due and waits for a running one.
  ~ThreadTimer() override;

  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

  TaskId schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel(TaskId id) override;

 private:
  using Clock = std::chrono::steady_clock;

  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<TaskId, std::function<void()>> tasks_;
  std::set<std::pair<Clock::time_point, TaskId>> due_;
  TaskId next_id_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nuvra
