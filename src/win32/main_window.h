// The one Win32 window, `main`, as the core's window service sees it.
#pragma once

#include <windows.h>

#include <functional>

#include "core/platform/window.h"

namespace nuvra::win32 {

class MainWindow final : public WindowControl {
 public:
  struct Events {
    // The client area's new size in physical pixels, for the content to follow.
    std::function<void(int width, int height)> on_resize = nullptr;
    // The user closed the window; it is destroyed right after.
    std::function<void()> on_closed = nullptr;
    // The window got the keyboard focus, for the content to take it.
    std::function<void()> on_keyboard_focus = nullptr;
    // The user's session is ending: the process is ended once this returns.
    std::function<void()> on_session_end = nullptr;
    // The window moved on the screen, for content that places popups.
    std::function<void()> on_move = nullptr;
    // The window was minimised (false) or restored from that (true).
    std::function<void(bool shown)> on_shown = nullptr;
  };

  // Creates the window from its fixed definition (title, size at the
  // monitor's scale, smallest size, icon from the program's resources), not
  // yet shown. Throws std::runtime_error with the system's message on failure.
  explicit MainWindow(Events events);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND native() const { return window_; }

  void show(std::function<void(bool focused)> on_focus) override;

  bool always_on_top() const override;
  Result<void> set_always_on_top(bool above) override;
  bool focused() const override;
  bool visible() const override;
  bool maximized() const override;
  bool minimized() const override;
  bool fullscreen() const override;
  double scale_factor() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  void toggle_maximize() override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  int scaled(double logical) const;

  HWND window_ = nullptr;
  Events events_;
  std::function<void(bool)> on_focus_;
  bool minimized_ = false;
};

}  // namespace nuvra::win32
