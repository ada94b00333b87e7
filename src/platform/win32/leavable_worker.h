// One thread of its own for calls into the system that may never return (a
// toast service that hangs): each call waits for its work, or for `stop`,
// whichever comes first. Work that never returns is left behind with its
// thread, which the end of the process takes; nothing waits for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/result.h"

namespace nuvra {

class LeavableWorker {
 public:
  LeavableWorker();
  // Stops; the thread ends after the work under way, if that ever returns.
  ~LeavableWorker();
  LeavableWorker(const LeavableWorker&) = delete;
  LeavableWorker& operator=(const LeavableWorker&) = delete;

  // Any thread. Runs `work` on the worker's thread, after the work handed in
  // before it, and answers its outcome; nothing when `stop` came first.
  std::optional<Result<void>> run(std::function<Result<void>()> work);

  // Any thread; returns at once. Every call waiting in `run` returns nothing,
  // and so does every later one.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace nuvra
