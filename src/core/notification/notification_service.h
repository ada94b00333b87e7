// The "notification" host service: lets the page raise desktop notifications.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/executor.h"
#include "core/host_service.h"
#include "core/platform/executable_folder.h"
#include "core/platform/notifier.h"

namespace nuvra {

// Operations:
//   is_permission_granted {}                       -> true
//   request_permission    {}                       -> "granted"
//   show {options: {title?, body?}}                -> null, once the notification
//       is handed to `executor`; the system's error text when the executable's
//       folder cannot be found. What the desktop does with it is not reported.
// The user is never asked: notifications are always permitted.
class NotificationService final : public HostService {
 public:
  // `executor` runs the desktop work and `notifier` does it: both must outlive
  // every task posted here. `find_folder` names the executable's folder, which
  // picks the application identity (see notification_identity.h).
  NotificationService(Executor& executor, Notifier& notifier, ExecutableFolderLookup find_folder);

  std::string_view id() const override { return "notification"; }

  // Takes the executable's folder at start-up, before an update of the
  // installed program can move the file away. Never fails: if the folder
  // cannot be found now, each show tries again and answers the error.
  std::optional<std::string> initialize() override;

  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;

  // The notification facade, with the permission check that needs no host call.
  std::string page_script() const override;

  // The program is ending: notifications not yet handed to the desktop are
  // dropped and the one under way is cut short, so that a hung notification
  // server cannot hold up the exit.
  void shut_down() override;

 private:
  CallResult show(const Json& args);
  // Finds the identity once; the system's error text when it cannot.
  std::optional<std::string> resolve_identity();

  Executor& executor_;
  Notifier& notifier_;
  ExecutableFolderLookup find_folder_;
  std::optional<std::string> identity_;
  // Shared with the posted tasks, which may run after the service is gone.
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nuvra
