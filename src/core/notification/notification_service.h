// The "notification" host service: lets the page raise desktop notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/host_service.h"
#include "core/platform/executor.h"
#include "core/platform/notifier.h"
#include "core/platform/timer.h"

namespace nuvra {

// Operations:
//   is_permission_granted {}                       -> true
//   request_permission    {}                       -> "granted"
//   show {options: {title?, body?}}                -> null once the desktop has
//       taken the notification; the desktop's error text when it refused it,
//       when the notifier cannot be made ready, or when no answer came within
//       kShowDeadline (the page then owes the alert and shows it again later:
//       a notification that the desktop took after all shows twice, which is
//       better than never).
// The user is never asked: notifications are always permitted.
class NotificationService final : public HostService {
 public:
  // How long a show waits for the desktop, queueing behind earlier ones
  // included: a hung notification server holds a page's alert pass up no
  // longer than this.
  static constexpr std::chrono::milliseconds kShowDeadline{3000};

  // `executor` runs the desktop work and `notifier` does it; `timer` bounds
  // the wait. All three must outlive every task posted here.
  NotificationService(Executor& executor, Notifier& notifier, Timer& timer);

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
  void show(const Json& args, Reply reply);

  Executor& executor_;
  Notifier& notifier_;
  Timer& timer_;
  // Shared with the posted tasks, which may run after the service is gone.
  std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace nuvra
