// Hands work to the GLib main loop, which owns the window and the web view.
#pragma once

#include <functional>

namespace nuvra::gtk {

// Runs `task` on the main thread: at once when already there, otherwise at
// the main loop's next turn. Safe to call from any thread.
void run_on_main_thread(std::function<void()> task);

}  // namespace nuvra::gtk
