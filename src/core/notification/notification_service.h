// The "notification" host service: lets the page raise desktop notifications.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/host_service.h"
#include "core/platform/executor.h"
#include "core/platform/notifier.h"

namespace nuvra {

// Operations:
//   is_permission_granted {}                       -> true
//   request_permission    {}                       -> "granted"
//   show {options: {title?, body?}}                -> null, once the notification
//       is handed to `executor`; the system's error text when the notifier
//       cannot be made ready. What the desktop does with it is not reported.
// The user is never asked: notifications are always permitted.
class NotificationService final : public HostService {
 public:
  // `executor` runs the desktop work and `notifier` does it: both must outlive
  // every task posted here.
  NotificationService(Executor& executor, Notifier& notifier);

  std::string_view id() const override { return "notification"; }

  // Makes the notifier ready at start-up (on Windows: takes the executable's
  // folder before an update of the installed program can move the file
  // away). Never fails: if the notifier cannot be made ready now, each show
  // tries again and answers the error.
  Result<void> initialize() override;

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

  Executor& executor_;
  Notifier& notifier_;
  // Shared with the posted tasks, which may run after the service is gone.
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nuvra
