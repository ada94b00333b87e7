// Delayed background tasks, behind an interface so tests can move time by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace nuvra {

// Contract: any thread; no call blocks on a task or fails; tasks run on a
// thread of the timer's own, one at a time.
class Timer {
 public:
  using TaskId = std::uint64_t;

  virtual ~Timer() = default;

  // Runs `task` on a background thread once `delay` has passed, unless it is
  // cancelled first.
  virtual TaskId schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

  // Drops a task that has not started. One already running or done is left
  // alone, so a task must itself tell whether it is still wanted.
  virtual void cancel(TaskId id) = 0;
};

}  // namespace nuvra
