/*
 * Runs each posted task once on GLib's default main context, then frees it.
 */
#include "gtk/main_thread.h"

#include <glib.h>

namespace nuvra::gtk {

void GlibMainThread::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // A post from the running loop's own thread runs the task before returning.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace nuvra::gtk
