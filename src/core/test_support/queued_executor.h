// The one fake executor of the tests: posted work waits until the test runs
// it, so a test can tell what a service answered at once from what it left
// to the background.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>

#include "core/platform/executor.h"

namespace nuvra::test_support {

class QueuedExecutor final : public Executor {
 public:
  void post(std::function<void()> task) override { queue_.push_back(std::move(task)); }

  // Runs the queued work, also work that it posts in turn, oldest first.
  void run_all() {
    while (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      task();
    }
  }

  std::size_t queued() const { return queue_.size(); }

 private:
  std::deque<std::function<void()>> queue_;
};

}  // namespace nuvra::test_support
