// What the desktop does about keeping the window above other windows.
#pragma once

#include <gtk/gtk.h>

#include "core/result.h"

namespace nuvra::gtk {

// Succeeds on an X server (XWayland included) whose window manager honours
// _NET_WM_STATE_ABOVE. Fails with a text for the user elsewhere: Wayland has
// no request that keeps a window above others, and an X server without such a
// window manager leaves the request unanswered.
Result<void> keep_above_available(GtkWidget* window);

// Whether the window manager keeps `window` above others now, read from the
// window's _NET_WM_STATE (GDK does not follow that state once the window is
// shown). False where there is no X server.
bool kept_above(GtkWidget* window);

}  // namespace nuvra::gtk
