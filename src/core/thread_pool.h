// A small fixed pool of worker threads for host-service work.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/executor.h"

namespace nuvra {

class ThreadPool final : public Executor {
 public:
  explicit ThreadPool(unsigned threads);
  // Finishes the queued tasks, then joins the workers.
  ~ThreadPool() override;

  void post(std::function<void()> task) override;

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace nuvra
