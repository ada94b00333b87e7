#include "core/notification/notification_service.h"

#include <memory>
#include <mutex>

#include "core/error_stream.h"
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

// One show's answer, given once: by the desktop's outcome or by the deadline,
// whichever comes first, from whichever thread.
class OneAnswer {
 public:
  explicit OneAnswer(Reply reply) : reply_(std::move(reply)) {}

  // False when the answer was given already.
  bool give(CallResult result) {
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      if (!reply_) return false;
      reply = std::move(reply_);
      reply_ = nullptr;
    }
    reply(std::move(result));
    return true;
  }

  bool given() {
    std::lock_guard lock(mutex_);
    return !reply_;
  }

 private:
  std::mutex mutex_;
  Reply reply_;
};

constexpr char kNoAnswer[] = "the desktop did not take the notification in time";
constexpr char kEnding[] = "the program is ending";

}  // namespace

NotificationService::NotificationService(Executor& executor, Notifier& notifier, Timer& timer)
    : executor_(executor), notifier_(notifier), timer_(timer) {}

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
    show(args, std::move(reply));
  } else {
    reply(CallResult::error("Command " + std::string(operation) + " not found"));
  }
}

std::string NotificationService::page_script() const {
  return notification_facade_script(/*check_permission_locally=*/true);
}

void NotificationService::show(const Json& args, Reply reply) {
  const auto given = args.find("options");
  const Json options = given == args.end() || given->is_null() ? Json::object() : *given;
  if (!options.is_object()) return reply(CallResult::error("invalid notification options: not an object"));

  std::optional<std::string> title = text_option(options, "title", identity::kProductName);
  if (!title) return reply(CallResult::error(invalid_option("title")));
  std::optional<std::string> body = text_option(options, "body", "");
  if (!body) return reply(CallResult::error(invalid_option("body")));

  if (const Result<void> ready = notifier_.prepare(); !ready) return reply(CallResult::error(ready.error()));

  auto answer = std::make_shared<OneAnswer>(std::move(reply));
  const Timer::TaskId deadline =
      timer_.schedule(kShowDeadline, [answer] { answer->give(CallResult::error(kNoAnswer)); });
  DesktopNotification notification{std::move(*title), std::move(*body)};
  executor_.post([&notifier = notifier_, &timer = timer_, ending = ending_, answer, deadline,
                  notification = std::move(notification)] {
    // One whose wait is over is owed by the page already: sent now, it would
    // show twice.
    if (answer->given()) return;
    if (*ending) {
      timer.cancel(deadline);
      answer->give(CallResult::error(kEnding));
      return;
    }
    const Result<void> shown = notifier.show(notification);
    timer.cancel(deadline);
    // The reason goes to the error stream; the page hears that it was not shown.
    if (!shown) write_error_line("notification not shown: " + shown.error());
    if (answer->give(shown ? CallResult::ok() : CallResult::error(shown.error()))) return;
    // Answered "not shown" by the deadline, yet shown after all: the page
    // shows it again at its next pass.
    if (shown) write_error_line("notification shown after its deadline");
  });
}

void NotificationService::shut_down() {
  *ending_ = true;
  notifier_.stop();
}

}  // namespace nuvra
