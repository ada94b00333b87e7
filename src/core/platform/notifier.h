// The platform's desktop notifications, behind an interface so the service
// can be tested with a fake.
#pragma once

#include <string>

#include "core/result.h"

namespace nuvra {

struct DesktopNotification {
  std::string title;
  std::string body;

  bool operator==(const DesktopNotification&) const = default;
};

// Each notifier files notifications under the program's identity as its
// desktop names applications, and finds that identity itself.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Contract: main thread; returns quickly; never throws. Makes ready what
  // the notifier needs before it can take this program's notifications (the
  // identity they are filed under), once: later calls answer at once. Fails
  // with the system's error text when it cannot.
  virtual Result<void> prepare() { return {}; }

  // Contract: a background thread, never the one that runs the window, and
  // possibly several at once; may block briefly; called only once `prepare`
  // succeeded. Hands `notification` to the desktop; fails, never throws,
  // when the desktop does not take it.
  virtual Result<void> show(const DesktopNotification& notification) = 0;

  // Contract: any thread; returns at once. The program is ending: a `show`
  // under way returns as soon as it can, and later ones fail at once.
  virtual void stop() {}
};

}  // namespace nuvra
