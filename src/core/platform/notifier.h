// The platform's desktop notifications, behind an interface so the service
// can be tested with a fake.
#pragma once

#include <string>

namespace nuvra {

struct DesktopNotification {
  std::string title;
  std::string body;
  // The application identity the notification is filed under (see
  // notification_identity.h). Backends whose desktop names applications
  // otherwise may ignore it.
  std::string identity;

  bool operator==(const DesktopNotification&) const = default;
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Hands `notification` to the desktop. Called on a background thread, never
  // the one that runs the window, and possibly on several at once; may block
  // briefly. Throws std::exception when the desktop does not take it.
  virtual void show(const DesktopNotification& notification) = 0;

  // The program is ending: a `show` under way returns as soon as it can, and
  // later ones fail at once. Safe to call from any thread.
  virtual void stop() {}
};

}  // namespace nuvra
