#include "core/services/window_service.h"

#include <gtest/gtest.h>

#include "core/services/fake_window.h"

namespace nuvra {
namespace {

using testing::FakeWindow;

CallResult run(WindowService& service, std::string_view op, const Json& args = Json::object()) {
  std::optional<CallResult> result;
  service.call(op, args, [&](CallResult r) { result = std::move(r); });
  return *result;
}

TEST(WindowService, AlwaysOnTopIsSetAndQueried) {
  FakeWindow window;
  WindowService service(window);
  EXPECT_EQ(run(service, "is_always_on_top").value(), false);
  EXPECT_TRUE(run(service, "set_always_on_top", {{"value", true}}).is_ok());
  EXPECT_EQ(run(service, "is_always_on_top").value(), true);
}

TEST(WindowService, SetAlwaysOnTopWithoutAFlagChangesNothing) {
  FakeWindow window;
  WindowService service(window);
  EXPECT_FALSE(run(service, "set_always_on_top", {{"value", "yes"}}).is_ok());
  EXPECT_FALSE(window.above);
}

TEST(WindowService, AnswersQueriesAndCarriesNoOtherChange) {
  FakeWindow window;
  WindowService service(window);
  EXPECT_EQ(run(service, "title").value(), "Nuvra OS Tasks");
  EXPECT_EQ(run(service, "inner_size").value(), (Json{{"width", 540}, {"height", 780}}));
  EXPECT_FALSE(service.implements("set_size"));
  EXPECT_FALSE(service.implements("close"));
}

}  // namespace
}  // namespace nuvra
