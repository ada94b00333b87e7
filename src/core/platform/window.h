// The one window, `main`, as the backend shows it.
#pragma once

#include <functional>

#include "core/result.h"

namespace nuvra {

struct PhysicalSize {
  int width;
  int height;
};

// Contract: main thread only; no call blocks, and only keeping the window above
// others can fail. The backend creates the window from its fixed definition
// before the core starts, not yet shown.
class WindowControl {
 public:
  virtual ~WindowControl() = default;

  // Shows the window with the page view as its content and gives it the
  // focus. From then on `on_focus` hears the window gaining (true) and losing
  // (false) the input focus, on the main thread.
  virtual void show(std::function<void(bool focused)> on_focus) = 0;

  // Whether the window is kept above others now, as the desktop reports it:
  // never a state only asked for.
  virtual bool always_on_top() const = 0;
  // Asks the desktop to keep the window above others, or to stack it
  // normally again. Fails, changing nothing, with a text that says why, where
  // the desktop cannot keep a window above others.
  virtual Result<void> set_always_on_top(bool above) = 0;
  virtual bool focused() const = 0;
  virtual bool visible() const = 0;
  virtual bool maximized() const = 0;
  virtual bool minimized() const = 0;
  virtual bool fullscreen() const = 0;
  virtual double scale_factor() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual void toggle_maximize() = 0;
};

}  // namespace nuvra
