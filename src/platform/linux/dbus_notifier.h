// Desktop notifications through the freedesktop.org notification server
// (org.freedesktop.Notifications) on the session bus.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <optional>

#include "core/platform/notifier.h"

namespace nuvra {

class DbusNotifier final : public Notifier {
 public:
  DbusNotifier();
  ~DbusNotifier() override;
  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  // Sends one short, silent notification from "Nuvra OS Tasks". Blocks for
  // at most a short D-Bus time-out per call, so only background threads may
  // call it. Fails with the D-Bus error's message when the bus or the server
  // does not take it.
  //
  // Desktop shells name applications by their desktop entry, so the
  // notification carries the application identifier there: nothing needs
  // preparing, and nothing about the executable is looked up.
  Result<void> show(const DesktopNotification& notification) override;

  // Cancels the D-Bus call under way; every later `show` fails at once.
  void stop() override;

 private:
  // Whether the server renders the body as markup; asked once only, also
  // when the server does not answer, so a hung server costs one time-out.
  bool body_markup(GDBusConnection* bus);

  GCancellable* const cancellable_;
  std::mutex mutex_;
  std::optional<bool> body_markup_;
};

}  // namespace nuvra
