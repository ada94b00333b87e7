#include "core/notification/notification_service.h"

#include <iostream>

#include "core/identity.h"
#include "core/notification/notification_facade.h"

namespace nuvra {

namespace {

constexpr std::string_view kIsPermissionGranted = "is_permission_granted";
constexpr std::string_view kRequestPermission = "request_permission";
constexpr std::string_view kShow = "show";

// The text member `key` of `options`, or `fallback` when it is absent or null.
// Nothing when it holds something other than text.
std::optional<std::string> text_option(const Json& options, const char* key, std::string_view fallback) {
  const auto member = options.find(key);
  if (member == options.end() || member->is_null()) return std::string(fallback);
  if (!member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::string invalid_option(std::string_view key) {
  return "invalid notification options: `" + std::string(key) + "` must be text";
}

}  // namespace

NotificationService::NotificationService(Executor& executor, Notifier& notifier)
    : executor_(executor), notifier_(notifier) {}

Result<void> NotificationService::initialize() {
  // A notifier that is not ready yet tries again at each notification.
  notifier_.prepare();
  return {};
}

bool NotificationService::implements(std::string_view operation) const {
  return operation == kIsPermissionGranted || operation == kRequestPermission || operation == kShow;
}

void NotificationService::call(std::string_view operation, const Json& args, Reply reply) {
  if (operation == kIsPermissionGranted) {
    reply(CallResult::ok(true));
  } else if (operation == kRequestPermission) {
    reply(CallResult::ok("granted"));
  } else if (operation == kShow) {
    reply(show(args));
  } else {
    reply(CallResult::error("Command " + std::string(operation) + " not found"));
  }
}

std::string NotificationService::page_script() const {
  return notification_facade_script(/*check_permission_locally=*/true);
}

CallResult NotificationService::show(const Json& args) {
  const auto given = args.find("options");
  const Json options = given == args.end() || given->is_null() ? Json::object() : *given;
  if (!options.is_object()) return CallResult::error("invalid notification options: not an object");

  std::optional<std::string> title = text_option(options, "title", identity::kProductName);
  if (!title) return CallResult::error(invalid_option("title"));
  std::optional<std::string> body = text_option(options, "body", "");
  if (!body) return CallResult::error(invalid_option("body"));

  if (const Result<void> ready = notifier_.prepare(); !ready) return CallResult::error(ready.error());

  DesktopNotification notification{std::move(*title), std::move(*body)};
  executor_.post([&notifier = notifier_, ending = ending_, notification = std::move(notification)] {
    if (*ending) return;
    // A notification the desktop does not take is dropped: nobody waits for
    // it, and the page hears nothing of it. The reason goes to the error stream.
    if (const Result<void> shown = notifier.show(notification); !shown) {
      std::cerr << "notification not shown: " << shown.error() << std::endl;
    }
  });
  return CallResult::ok();
}

void NotificationService::shut_down() {
  *ending_ = true;
  notifier_.stop();
}

}  // namespace nuvra
