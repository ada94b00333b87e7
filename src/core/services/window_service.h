// The window service: the queries and the two changes the page may make to
// its own window. The backend carries them out on the window it owns.
#pragma once

#include <string>

#include "core/host_service.h"

namespace nuvra {

struct PhysicalSize {
  int width;
  int height;
};

// The main window as the backend exposes it. Called on the main thread only.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool always_on_top() const = 0;
  virtual void set_always_on_top(bool above) = 0;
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

class WindowService final : public HostService {
 public:
  explicit WindowService(WindowControl& window) : window_(window) {}

  std::string_view id() const override { return "window"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;

 private:
  WindowControl& window_;
};

}  // namespace nuvra
