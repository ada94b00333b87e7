// Desktop notifications as Windows toasts, raised through the Windows Runtime.
#pragma once

#include "core/platform/notifier.h"

namespace nuvra {

class ToastNotifier final : public Notifier {
 public:
  // Initialises the Windows Runtime on the calling thread (once per thread),
  // builds the toast document for this Windows, and shows it under the
  // notification's identity. Throws std::runtime_error with the system's
  // message when any step fails, as where the toast service is missing.
  void show(const DesktopNotification& notification) override;
};

// The major version number of Windows, as RtlGetVersion reports it (not the
// compatibility-shimmed GetVersionEx); 0 when it cannot be read.
unsigned windows_major_version();

}  // namespace nuvra
