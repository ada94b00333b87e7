// Desktop notifications through the freedesktop.org notification server
// (org.freedesktop.Notifications) on the session bus.
#pragma once

#include <mutex>
#include <optional>

#include "core/notification/notifier.h"

namespace nuvra {

class DbusNotifier final : public Notifier {
 public:
  // Sends one short, silent notification from "Nuvra OS Tasks". Blocks for
  // at most a short D-Bus time-out per call, so only background threads may
  // call it. Throws std::runtime_error with the D-Bus error's message when the
  // bus or the server does not take it.
  //
  // Desktop shells name applications by their desktop entry, so the
  // notification carries the application identifier there; the Windows
  // identity in `notification.identity` has no meaning on this desktop.
  void show(const DesktopNotification& notification) override;

 private:
  std::mutex mutex_;
  // Whether the server renders the body as markup, once it has said so.
  std::optional<bool> body_markup_;
};

}  // namespace nuvra
