// Hands work to the GLib main loop, which owns the window and the web view.
#pragma once

#include "core/platform/main_thread.h"

namespace nuvra::gtk {

class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> task) override;
};

}  // namespace nuvra::gtk
