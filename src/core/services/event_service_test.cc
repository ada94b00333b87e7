/*
 * Drives the event service from both sides: page calls go in through call_service, and host events
 * through emit. What the service would hand to the page lands in a recording sink, so a test can
 * check the handler ids and the payload. Registrations live in the service instance, so each test
 * builds its own sink and service.
 */
#include "core/services/event_service.h"

#include <gtest/gtest.h>

#include "core/test_support/service_call.h"

namespace nuvra {
namespace {

// Keeps copies in order of arrival, so they stay readable after the call returns. Tests declare it
// before the service that delivers to it, so it is destroyed after that service.
struct RecordingSink : PageEventSink {
  std::vector<std::pair<std::vector<std::int64_t>, Json>> deliveries;
  void deliver(const std::vector<std::int64_t>& ids, const Json& payload) override {
    deliveries.emplace_back(ids, payload);
  }
};

using test_support::call_service;

TEST(EventService, DeliversHostEventsToTheListenersOfThatEventUntilUnlistened) {
  RecordingSink sink;
  EventService events(sink);
  const auto focus_id = call_service(events, "listen", {{"event", "focus"}, {"handler", 7}}).value();
  call_service(events, "listen", {{"event", "blur"}, {"handler", 8}});

  events.emit("focus", nullptr);
  ASSERT_EQ(sink.deliveries.size(), 1u);
  // Handler 8 listens to "blur", so it must not appear here.
  EXPECT_EQ(sink.deliveries[0].first, std::vector<std::int64_t>{7});

  // A listener is removed by the id that listen returned, not by its handler number 7.
  call_service(events, "unlisten", {{"event", "focus"}, {"eventId", focus_id}});
  events.emit("focus", nullptr);
  EXPECT_EQ(sink.deliveries.size(), 1u);
}

TEST(EventService, PageEmitReachesPageListenersWithPayload) {
  RecordingSink sink;
  EventService events(sink);
  call_service(events, "listen", {{"event", "tasks-changed"}, {"handler", 1}});
  EXPECT_TRUE(call_service(events, "emit", {{"event", "tasks-changed"}, {"payload", {{"n", 2}}}}).is_ok());
  // An event for another target is accepted but not delivered here: the count below stays at one,
  // from the plain emit.
  EXPECT_TRUE(call_service(events, "emit_to", {{"target", "other"}, {"event", "tasks-changed"}}).is_ok());
  ASSERT_EQ(sink.deliveries.size(), 1u);
  EXPECT_EQ(sink.deliveries[0].second, (Json{{"n", 2}}));
}

TEST(EventService, ResetForgetsListenersOfThePreviousPage) {
  RecordingSink sink;
  EventService events(sink);
  call_service(events, "listen", {{"event", "focus"}, {"handler", 1}});
  events.reset();
  events.emit("focus", nullptr);
  EXPECT_TRUE(sink.deliveries.empty());
}

TEST(EventService, RefusesMalformedNamesAndHandlers) {
  RecordingSink sink;
  EventService events(sink);
  // The quote and bracket in this name would end a quoted string if it were pasted into script
  // text.
  EXPECT_FALSE(call_service(events, "listen", {{"event", "a'); alert(1"}, {"handler", 1}}).is_ok());
  EXPECT_FALSE(call_service(events, "listen", {{"event", "focus"}, {"handler", "x"}}).is_ok());
  EXPECT_FALSE(call_service(events, "emit", {{"payload", 1}}).is_ok());
}

}  // namespace
}  // namespace nuvra
