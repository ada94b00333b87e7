/*
 * Drives the notification service through its call interface, with a notifier that records what it
 * is given and an executor that holds posted tasks until a test runs them. A show call has two
 * stages: the call is answered first, and the notifier sees the notification only in run_all, so
 * the tests check the queue length and the recorded list separately. Of the notifier's switches,
 * not_ready makes the call itself fail, while fail is met only later, inside the queued task.
 */
#include "core/notification/notification_service.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/test_support/queued_executor.h"
#include "core/test_support/service_call.h"

namespace nuvra {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DesktopNotification, outside the unnamed one.
void PrintTo(const DesktopNotification& n, std::ostream* os) { *os << "{" << n.title << ", " << n.body << "}"; }

namespace {

class RecordingNotifier final : public Notifier {
 public:
  Result<void> prepare() override {
    ++preparations;
    if (not_ready) return Failure{*not_ready};
    return {};
  }
  Result<void> show(const DesktopNotification& notification) override {
    // Recorded before the failure check, so refused notifications count as attempts too.
    shown.push_back(notification);
    if (fail) return Failure{"The name is not activatable"};
    return {};
  }
  void stop() override { stopped = true; }
  std::vector<DesktopNotification> shown;
  // What `prepare` answers.
  std::optional<std::string> not_ready;
  int preparations = 0;
  bool fail = false;
  bool stopped = false;
};

class NotificationServiceTest : public ::testing::Test {
 protected:
  CallResult call(std::string_view operation, const Json& args = Json::object()) {
    return test_support::call_service(service, operation, args);
  }

  test_support::QueuedExecutor executor;
  RecordingNotifier notifier;
  // Declared last because it is built from the two members above, and so that it is destroyed
  // before them.
  NotificationService service{executor, notifier};
};

TEST_F(NotificationServiceTest, GrantsPermissionAtOnceWithoutShowingAnything) {
  const CallResult granted = call("is_permission_granted");
  ASSERT_TRUE(granted.is_ok());
  EXPECT_EQ(granted.value(), true);

  const CallResult requested = call("request_permission");
  ASSERT_TRUE(requested.is_ok());
  EXPECT_EQ(requested.value(), "granted");

  EXPECT_EQ(executor.queued(), 0u);
}

TEST_F(NotificationServiceTest, ImplementsThePermissionOperationsAndShow) {
  for (const char* operation : {"is_permission_granted", "request_permission", "show"}) {
    EXPECT_TRUE(service.implements(operation)) << operation;
  }
  // The capitalised name is refused because operation names are case-sensitive.
  for (const char* operation : {"notify", "cancel", "permission_state", "Show"}) {
    EXPECT_FALSE(service.implements(operation)) << operation;
  }
}

TEST_F(NotificationServiceTest, AnswersShowBeforeTheNotificationIsShown) {
  const CallResult answer = call("show", {{"options", {{"title", "New task"}, {"body", "Call the plumber"}}}});
  ASSERT_TRUE(answer.is_ok());
  EXPECT_TRUE(answer.value().is_null());
  EXPECT_TRUE(notifier.shown.empty());

  executor.run_all();
  EXPECT_EQ(notifier.shown, (std::vector<DesktopNotification>{{"New task", "Call the plumber"}}));
}

TEST_F(NotificationServiceTest, FillsInTheProductNameAndAnEmptyBody) {
  // Four ways to leave the fields out: no options, null options, empty options and null fields.
  // Each queues one notification, hence the four equal entries expected below.
  for (const Json& args : {Json::object(), Json{{"options", nullptr}}, Json{{"options", Json::object()}},
                           Json{{"options", {{"title", nullptr}, {"body", nullptr}}}}}) {
    ASSERT_TRUE(call("show", args).is_ok()) << args;
  }
  executor.run_all();
  EXPECT_EQ(notifier.shown, std::vector<DesktopNotification>(4, DesktopNotification{"Nuvra OS Tasks", ""}));
}

TEST_F(NotificationServiceTest, MakesTheNotifierReadyAtStartUpAndAnswersWhyItIsNot) {
  notifier.not_ready = "No such file or directory";
  EXPECT_TRUE(service.initialize()) << "start-up goes on";
  // No show call has been made yet, so this one preparation came from initialize.
  EXPECT_EQ(notifier.preparations, 1);

  const CallResult answer = call("show", {{"options", {{"title", "New task"}}}});
  ASSERT_FALSE(answer.is_ok());
  EXPECT_EQ(answer.error_text(), "No such file or directory");
  EXPECT_EQ(executor.queued(), 0u);

  // Ready later: shows from then on.
  notifier.not_ready.reset();
  // Only prepare reads not_ready, so success here means the service asks again instead of
  // remembering the first failure.
  EXPECT_TRUE(call("show").is_ok());
  EXPECT_EQ(executor.queued(), 1u);
}

TEST_F(NotificationServiceTest, DropsNotificationsTheDesktopRefuses) {
  notifier.fail = true;
  ASSERT_TRUE(call("show", {{"options", {{"title", "New task"}}}}).is_ok());
  ASSERT_TRUE(call("show", {{"options", {{"title", "Task due soon"}}}}).is_ok());
  EXPECT_NO_THROW(executor.run_all());
  // Both attempts are recorded, so the first refusal did not keep the second task from running.
  EXPECT_EQ(notifier.shown.size(), 2u);
}

TEST_F(NotificationServiceTest, AtTheEndDropsWhatIsQueuedAndStopsTheNotifier) {
  ASSERT_TRUE(call("show", {{"options", {{"title", "New task"}}}}).is_ok());
  executor.run_all();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(call("show", {{"options", {{"title", "Task due soon"}}}}).is_ok());

  service.shut_down();
  EXPECT_TRUE(notifier.stopped);
  // The recording notifier would still record after stop, so the count of 1 (one shown earlier,
  // none of the five queued) shows that the service itself drops them.
  executor.run_all();
  EXPECT_EQ(notifier.shown.size(), 1u) << "a notification queued before the end was still shown";
}

TEST_F(NotificationServiceTest, RefusesOptionsThatAreNotText) {
  // In turn: options that are a string, a title that is a number, and a body that is an array of
  // two strings.
  for (const Json& args : {Json{{"options", "New task"}}, Json{{"options", {{"title", 42}}}},
                           Json{{"options", {{"title", "t"}, {"body", {"a", "b"}}}}}}) {
    EXPECT_FALSE(call("show", args).is_ok()) << args;
  }
  EXPECT_EQ(executor.queued(), 0u);
}

TEST_F(NotificationServiceTest, PageScriptIsTheFacadeWithTheLocalPermissionCheck) {
  const std::string script = service.page_script();
  EXPECT_NE(script.find("Readonly property"), std::string::npos);
  EXPECT_TRUE(script.ends_with("(true);\n"));
}

}  // namespace
}  // namespace nuvra
