// The thread that runs the event loop and owns the window and the page view.
#pragma once

#include <functional>

namespace nuvra {

// Contract: `post` is safe from any thread, never blocks and never fails; the
// task runs on the main thread, at once when posted from there, otherwise at
// the event loop's next turn. Tasks posted after the loop ended never run.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace nuvra
