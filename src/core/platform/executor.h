// Background work for host services, kept behind an interface so services can
// be tested with an inline executor.
#pragma once

#include <functional>

namespace nuvra {

// Contract: `post` is safe from any thread, never blocks on the task and
// never fails; the task runs later, on a thread of the executor's own.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` later on some background thread.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace nuvra
