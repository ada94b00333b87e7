// Desktop notifications as Windows toasts, raised through the Windows Runtime.
#pragma once

#include "core/platform/notifier.h"
#include "platform/win32/leavable_worker.h"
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

  // Builds the toast document for this Windows and shows it under the
  // program's identity, on a thread of the notifier's own that runs the
  // Windows Runtime. Fails with the step that failed and the system's
  // message, as where the toast service is missing, or at once once `stop`
  // was called: a toast service that never answers holds up no caller
  // beyond that.
  Result<void> show(const DesktopNotification& notification) override;

  void stop() override;

 private:
  // Throws std::runtime_error at the first step that fails.
  static void show_toast(const DesktopNotification& notification, const std::string& identity);

  ProgramIdentity identity_;
  LeavableWorker worker_;
};

// The major version number of Windows, as RtlGetVersion reports it (not the
// compatibility-shimmed GetVersionEx); 0 when it cannot be read.
unsigned windows_major_version();

}  // namespace nuvra
