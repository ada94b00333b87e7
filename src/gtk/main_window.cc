#include "gtk/main_window.h"

#include <string>

#include "core/identity.h"
#include "gtk/keep_above.h"

namespace nuvra::gtk {
namespace {

// Every size the icons are drawn in, so the desktop picks a sharp one for
// the title bar, the task switcher and the dock alike.
constexpr const char* kIconResources[] = {
    "/com/nuvraos/tasks/icons/32x32.png",
    "/com/nuvraos/tasks/icons/128x128.png",
    "/com/nuvraos/tasks/icons/128x128@2x.png",
};

GList* window_icons() {
  GList* icons = nullptr;
  for (const char* resource : kIconResources) {
    // Built into the program: a size that fails to load is left out, the others still serve.
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(resource, nullptr)) icons = g_list_append(icons, icon);
  }
  return icons;
}

}  // namespace

MainWindow::MainWindow() : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
  gtk_window_set_title(window_, std::string(main_window::kTitle).c_str());
  gtk_window_set_default_size(window_, static_cast<int>(main_window::kWidth), static_cast<int>(main_window::kHeight));
  gtk_window_set_resizable(window_, main_window::kResizable);
  gtk_window_set_decorated(window_, main_window::kDecorations);
  gtk_window_set_deletable(window_, main_window::kClosable);
  GList* icons = window_icons();
  gtk_window_set_icon_list(window_, icons);
  g_list_free_full(icons, g_object_unref);

  g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<MainWindow*>(self)->on_focus_(true);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<MainWindow*>(self)->on_focus_(false);
                     return FALSE;
                   }),
                   this);
}

void MainWindow::set_content(GtkWidget* content) {
  // The content's own minimum is the smallest the user can resize the window to.
  gtk_widget_set_size_request(content, static_cast<int>(main_window::kMinWidth),
                              static_cast<int>(main_window::kMinHeight));
  gtk_container_add(GTK_CONTAINER(window_), content);
  // The page holds every control: it has the keyboard from the start, so the keys and a screen reader reach
  // the control the page gives the focus to, without a first Tab into the window.
  gtk_widget_grab_focus(content);
}

void MainWindow::show(std::function<void(bool)> on_focus) {
  on_focus_ = std::move(on_focus);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

Result<void> MainWindow::set_always_on_top(bool above) {
  if (above) {
    if (Result<void> available = keep_above_available(GTK_WIDGET(window_)); !available) return available;
  }
  gtk_window_set_keep_above(window_, above);
  return {};
}

GdkWindowState MainWindow::state() const {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  return native ? gdk_window_get_state(native) : GdkWindowState{};
}

// The state the window manager has given the window, which it may also change
// itself; a request it has not carried out yet does not count.
bool MainWindow::always_on_top() const { return kept_above(GTK_WIDGET(window_)); }
bool MainWindow::focused() const { return gtk_window_is_active(window_); }
bool MainWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool MainWindow::maximized() const { return gtk_window_is_maximized(window_); }
bool MainWindow::minimized() const { return state() & GDK_WINDOW_STATE_ICONIFIED; }
bool MainWindow::fullscreen() const { return state() & GDK_WINDOW_STATE_FULLSCREEN; }
double MainWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

PhysicalSize MainWindow::inner_size() const {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(window_));
  GtkWidget* area = content ? content : GTK_WIDGET(window_);
  return {gtk_widget_get_allocated_width(area) * scale, gtk_widget_get_allocated_height(area) * scale};
}

PhysicalSize MainWindow::outer_size() const {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!native) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(native, &frame);
  return {frame.width * scale, frame.height * scale};
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

}  // namespace nuvra::gtk
