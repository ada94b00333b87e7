/*
 * Runs the window service against a fake window, going through the same call path for queries and
 * changes. The fake's fields let a test make the window refuse a change, or look at its state
 * without asking the service.
 */
#include "core/services/window_service.h"

#include <gtest/gtest.h>

#include "core/test_support/fake_window.h"
#include "core/test_support/service_call.h"

namespace nuvra {
namespace {

using test_support::FakeWindow;

using test_support::call_service;

TEST(WindowService, AlwaysOnTopIsSetAndQueried) {
  FakeWindow window;
  WindowService service(window);
  EXPECT_EQ(call_service(service, "is_always_on_top").value(), false);
  EXPECT_TRUE(call_service(service, "set_always_on_top", {{"value", true}}).is_ok());
  EXPECT_EQ(call_service(service, "is_always_on_top").value(), true);
}

TEST(WindowService, AlwaysOnTopTheDesktopRefusesIsAFailureWithItsReason) {
  FakeWindow window;
  // Makes the fake refuse, so the test can follow the reason to the caller and see that the
  // queried state stays false.
  window.keep_above_refusal = "this desktop keeps no window above others";
  WindowService service(window);
  const CallResult set = call_service(service, "set_always_on_top", {{"value", true}});
  EXPECT_FALSE(set.is_ok());
  EXPECT_EQ(set.error_text(), "this desktop keeps no window above others");
  EXPECT_EQ(call_service(service, "is_always_on_top").value(), false);
}

TEST(WindowService, SetAlwaysOnTopWithoutAFlagChangesNothing) {
  FakeWindow window;
  WindowService service(window);
  // The text "yes" is not converted to true; the fake's own field shows that the request stopped
  // before the window.
  EXPECT_FALSE(call_service(service, "set_always_on_top", {{"value", "yes"}}).is_ok());
  EXPECT_FALSE(window.above);
}

TEST(WindowService, AnswersQueriesAndCarriesNoOtherChange) {
  FakeWindow window;
  WindowService service(window);
  EXPECT_EQ(call_service(service, "title").value(), "Nuvra OS Tasks");
  // The size is read from the fake window, whereas the title above comes from the fixed window
  // definition.
  EXPECT_EQ(call_service(service, "inner_size").value(), (Json{{"width", 540}, {"height", 780}}));
  // Only implements() is asked here, as call() expects an operation that it has accepted.
  EXPECT_FALSE(service.implements("set_size"));
  EXPECT_FALSE(service.implements("close"));
}

}  // namespace
}  // namespace nuvra
