// The one GTK window, `main`, as the core's window service sees it.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "core/services/window_service.h"

namespace nuvra::gtk {

class MainWindow final : public WindowControl {
 public:
  // Creates the window from its fixed definition, not yet shown. `on_focus`
  // hears the window gaining (true) and losing (false) the input focus.
  explicit MainWindow(std::function<void(bool focused)> on_focus);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Puts `content` into the window, shows it and gives it the focus.
  void show(GtkWidget* content);
  GtkWindow* native() const { return window_; }

  bool always_on_top() const override { return above_; }
  void set_always_on_top(bool above) override;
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
  GtkWidget* content_ = nullptr;
  std::function<void(bool)> on_focus_;
  bool above_ = false;
};

}  // namespace nuvra::gtk
