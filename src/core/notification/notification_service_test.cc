/*
 * Runs the notification service against a notifier that records, an executor that queues and a
 * timer moved by hand, so a test decides when the desktop work happens and when a deadline passes.
 * Permission calls and refused options are answered inside `call`, while an accepted show leaves a
 * task in the executor and a deadline in the timer. The tests then run the queue, move the time,
 * or shut the service down first, and look at the answer, at what reached the notifier and at what
 * is still pending.
 */
#include "core/notification/notification_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/test_support/queued_executor.h"
#include "core/test_support/service_call.h"
#include "core/test_support/settings_fakes.h"

namespace nuvra {

// Must stay outside the unnamed namespace below: GoogleTest finds it by argument-dependent lookup
// in the namespace of `DesktopNotification`.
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
    // Recorded before the hook and the failure check, so `shown` holds what was handed over,
    // refused notifications included.
    shown.push_back(notification);
    // Runs within the executor's task, so moving the timer here lets a deadline fire while this
    // show is still under way.
    if (while_showing) while_showing();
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
  // Runs inside `show`, as time passing while the desktop takes its time.
  std::function<void()> while_showing;
};

class NotificationServiceTest : public ::testing::Test {
 protected:
  // A call whose answer must come at once, before any background work.
  CallResult call(std::string_view operation, const Json& args = Json::object()) {
    // The empty step leaves the queue alone, so an answer that depended on a posted task would not
    // come.
    return test_support::call_service(service, operation, args, [] {});
  }

  // A show, with the background work run: answered by the desktop's outcome.
  CallResult show(const Json& args) {
    return test_support::call_service(service, "show", args, [this] { executor.run_all(); });
  }

  // Declared before `service`, which keeps references to all three: members are destroyed in
  // reverse order, so the service goes first.
  test_support::QueuedExecutor executor;
  RecordingNotifier notifier;
  test_support::FakeTimer timer;
  NotificationService service{executor, notifier, timer};
};

// A show whose answer is kept, to be looked at after the test has moved on.
struct HeldAnswer {
  std::optional<CallResult> result;
  // Counted because a second answer would otherwise just overwrite `result` unnoticed.
  int answers = 0;
};

std::shared_ptr<HeldAnswer> show_held(NotificationService& service, const Json& args) {
  // Shared with the reply, which may sit in a queued task or a deadline after the test's own copy
  // is gone.
  auto held = std::make_shared<HeldAnswer>();
  service.call("show", args, [held](CallResult result) {
    held->result = std::move(result);
    ++held->answers;
  });
  return held;
}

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
  // "Show" is refused because operation names are compared exactly, case included.
  for (const char* operation : {"notify", "cancel", "permission_state", "Show"}) {
    EXPECT_FALSE(service.implements(operation)) << operation;
  }
}

TEST_F(NotificationServiceTest, AnswersShowOnlyOnceTheDesktopHasTakenTheNotification) {
  const auto held = show_held(service, {{"options", {{"title", "New task"}, {"body", "Call the plumber"}}}});
  EXPECT_EQ(held->answers, 0) << "answered before the desktop had it";
  EXPECT_TRUE(notifier.shown.empty());

  executor.run_all();
  EXPECT_EQ(notifier.shown, (std::vector<DesktopNotification>{{"New task", "Call the plumber"}}));
  ASSERT_EQ(held->answers, 1);
  ASSERT_TRUE(held->result->is_ok());
  EXPECT_TRUE(held->result->value().is_null());
  EXPECT_EQ(timer.pending(), 0u) << "the deadline is dropped once answered";
}

TEST_F(NotificationServiceTest, FillsInTheProductNameAndAnEmptyBody) {
  // The four shapes are no `options`, null `options`, an empty object and null members; each ends
  // in the same defaults.
  for (const Json& args : {Json::object(), Json{{"options", nullptr}}, Json{{"options", Json::object()}},
                           Json{{"options", {{"title", nullptr}, {"body", nullptr}}}}}) {
    ASSERT_TRUE(show(args).is_ok()) << args;
  }
  EXPECT_EQ(notifier.shown, std::vector<DesktopNotification>(4, DesktopNotification{"Nuvra OS Tasks", ""}));
}

TEST_F(NotificationServiceTest, NoAnswerFromTheDesktopWithinTheDeadlineIsNotShown) {
  // The first hangs in the desktop past the deadline; the two behind it wait.
  const auto hung = show_held(service, {{"options", {{"title", "New task"}}}});
  const auto second = show_held(service, {{"options", {{"title", "Task due soon"}}}});
  // At 2999 of 3000 ms the first two have 1 ms left, while the third, made next, starts with its
  // full 3000 ms.
  timer.advance(NotificationService::kShowDeadline - std::chrono::milliseconds(1));
  const auto third = show_held(service, {{"options", {{"title", "New task"}, {"body", "late"}}}});
  // The first show's step reaches 3000 ms and ends the wait of the first two. The second then
  // never reaches the notifier, so the third show's step brings the time to 3001 ms, only 2 ms
  // into its own wait.
  notifier.while_showing = [&] { timer.advance(std::chrono::milliseconds(1)); };
  executor.run_all();

  for (const auto& held : {hung, second}) {
    // One answer for the hung show too: its late success finds the reply already used by the
    // deadline.
    ASSERT_EQ(held->answers, 1);
    ASSERT_FALSE(held->result->is_ok());
    EXPECT_EQ(held->result->error_text(), "the desktop did not take the notification in time");
  }
  // The hung one was under way; the second, whose wait was over before its
  // turn, is not sent at all (the page owes it and shows it later); the third
  // still had time.
  EXPECT_EQ(notifier.shown, (std::vector<DesktopNotification>{{"New task", ""}, {"New task", "late"}}));
  ASSERT_EQ(third->answers, 1);
  EXPECT_TRUE(third->result->is_ok());
}

TEST_F(NotificationServiceTest, MakesTheNotifierReadyAtStartUpAndAnswersWhyItIsNot) {
  notifier.not_ready = "No such file or directory";
  // `initialize` drops the failure of `prepare`, since a later show calls it again.
  EXPECT_TRUE(service.initialize()) << "start-up goes on";
  EXPECT_EQ(notifier.preparations, 1);

  const CallResult answer = call("show", {{"options", {{"title", "New task"}}}});
  ASSERT_FALSE(answer.is_ok());
  EXPECT_EQ(answer.error_text(), "No such file or directory");
  // `prepare` comes before the deadline and the post, so its failure leaves nothing queued.
  EXPECT_EQ(executor.queued(), 0u);

  // Ready later: shows from then on.
  notifier.not_ready.reset();
  EXPECT_TRUE(show(Json::object()).is_ok());
  EXPECT_EQ(notifier.shown.size(), 1u);
}

TEST_F(NotificationServiceTest, TellsThePageWhenTheDesktopRefuses) {
  notifier.fail = true;
  for (const char* title : {"New task", "Task due soon"}) {
    const CallResult answer = show({{"options", {{"title", title}}}});
    ASSERT_FALSE(answer.is_ok());
    EXPECT_EQ(answer.error_text(), "The name is not activatable");
  }
  EXPECT_EQ(notifier.shown.size(), 2u);
}

TEST_F(NotificationServiceTest, AtTheEndAnswersWhatIsQueuedUnshownAndStopsTheNotifier) {
  ASSERT_TRUE(show({{"options", {{"title", "New task"}}}}).is_ok());
  std::vector<std::shared_ptr<HeldAnswer>> queued;
  // Leaves five tasks queued and five deadlines pending, none of them run before the shutdown.
  for (int i = 0; i < 5; ++i) queued.push_back(show_held(service, {{"options", {{"title", "Task due soon"}}}}));

  service.shut_down();
  EXPECT_TRUE(notifier.stopped);
  executor.run_all();
  // The one counted is the show completed before the shutdown; the queued tasks see the ending
  // flag and skip the notifier.
  EXPECT_EQ(notifier.shown.size(), 1u) << "a notification queued before the end was still shown";
  for (const auto& held : queued) {
    ASSERT_EQ(held->answers, 1);
    EXPECT_FALSE(held->result->is_ok());
  }
  // A dropped task cancels its own deadline before it answers.
  EXPECT_EQ(timer.pending(), 0u);
}

TEST_F(NotificationServiceTest, RefusesOptionsThatAreNotText) {
  // Covers `options` that is no object, a number as title and a list as body; the last needs a
  // valid title, because the title is checked first.
  for (const Json& args : {Json{{"options", "New task"}}, Json{{"options", {{"title", 42}}}},
                           Json{{"options", {{"title", "t"}, {"body", {"a", "b"}}}}}}) {
    EXPECT_FALSE(call("show", args).is_ok()) << args;
  }
  EXPECT_EQ(executor.queued(), 0u);
  EXPECT_EQ(timer.pending(), 0u);
}

TEST_F(NotificationServiceTest, PageScriptIsTheFacadeWithTheLocalPermissionCheck) {
  const std::string script = service.page_script();
  EXPECT_NE(script.find("Readonly property"), std::string::npos);
  EXPECT_TRUE(script.ends_with("(true);\n"));
}

}  // namespace
}  // namespace nuvra
