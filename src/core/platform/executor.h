// Background work for host services, kept behind an interface so services can
// be tested with an inline executor.
#pragma once

#include <functional>

namespace nuvra {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `task` later on some background thread.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace nuvra
