// Delayed background tasks, behind an interface so tests can move time by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace nuvra {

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
