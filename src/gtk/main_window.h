// The one GTK window, `main`, as the core's window service sees it.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "core/platform/window.h"

namespace nuvra::gtk {

class MainWindow final : public WindowControl {
 public:
  // Creates the window from its fixed definition, not yet shown.
  MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes `content` the window's one child, at least as large as the
  // smallest size the user can resize the window to.
  void set_content(GtkWidget* content);
  GtkWindow* native() const { return window_; }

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
  GdkWindowState state() const;

  GtkWindow* window_;
  std::function<void(bool)> on_focus_;
};

}  // namespace nuvra::gtk
