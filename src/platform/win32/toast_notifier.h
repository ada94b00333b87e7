// Desktop notifications as Windows toasts, raised through the Windows Runtime.
#pragma once

#include "core/platform/notifier.h"
#include "platform/win32/notification_identity.h"

namespace nuvra {

class ToastNotifier final : public Notifier {
 public:
  // `find_folder` names the executable's folder, which picks the identity
  // the toasts are filed under (see notification_identity.h).
  explicit ToastNotifier(ExecutableFolderLookup find_folder = find_executable_folder)
      : identity_(std::move(find_folder)) {}

  // Takes the identity from the executable's folder, once it can be found.
  Result<void> prepare() override;

  // Initialises the Windows Runtime on the calling thread (once per thread),
  // builds the toast document for this Windows, and shows it under the
  // program's identity. Fails with the system's message when any step
  // fails, as where the toast service is missing.
  Result<void> show(const DesktopNotification& notification) override;

 private:
  // Throws std::runtime_error at the first step that fails.
  static void show_toast(const DesktopNotification& notification, const std::string& identity);

  ProgramIdentity identity_;
};

// The major version number of Windows, as RtlGetVersion reports it (not the
// compatibility-shimmed GetVersionEx); 0 when it cannot be read.
unsigned windows_major_version();

}  // namespace nuvra
