/*
 * Asks X11 through GDK whether the window manager advertises support for keeping windows above
 * others, and whether one window's state says so now. Neither function changes the window. A build
 * without GDK's X11 backend keeps only the fallbacks, a failure text and false.
 */
#include "gtk/keep_above.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#endif

namespace nuvra::gtk {

Result<void> keep_above_available(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gtk_widget_get_display(window);
  if (GDK_IS_X11_DISPLAY(display)) {
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE"))) return {};
    return Failure{"Always on top is not available: the window manager does not keep windows above others."};
  }
#endif
  return Failure{
      "Always on top is not available on Wayland: no program can keep its window above others there. "
      "It works in an X11 session, or in a Wayland session with XWayland."};
}

bool kept_above(GtkWidget* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(window);
  // A widget that is not realized yet has no GdkWindow, and counts as not above.
  if (!native || !GDK_IS_X11_WINDOW(native)) return false;
  GdkDisplay* display = gdk_window_get_display(native);
  const Atom above = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE");
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // The window manager may have dropped the window's state in between; an
  // error then means "not above", not a crash.
  gdk_x11_display_error_trap_push(display);
  const int status = XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(native),
                                        gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE"), 0, 1024, False,
                                        XA_ATOM, &type, &format, &count, &remaining, &data);
  // The pop stands first because && would skip it after a failed status, leaving the error trap
  // pushed.
  const bool read = gdk_x11_display_error_trap_pop(display) == 0 && status == Success;
  bool found = false;
  // A window without the property still gives Success, with type None and no items, so type and
  // format are checked before the data is read as atoms.
  if (read && data && type == XA_ATOM && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    found = std::find(atoms, atoms + count, above) != atoms + count;
  }
  if (data) XFree(data);
  return found;
#else
  return false;
#endif
}

}  // namespace nuvra::gtk
