/*
 * Checks the channel's routing, refusals and shut-down with the real permission list and four fake
 * services. Each fake echoes the arguments of a call and records its operation, so a test can tell
 * from the answer and from the record whether the call got through. The fixture sends calls
 * straight to dispatch with a caller it makes up, which leaves the parsing of messages and the key
 * check out of these tests.
 */
#include "core/channel/call_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

namespace nuvra {
namespace {

constexpr std::string_view kOwnOrigin = "nuvra://localhost";

// Carries out the operations it is given by echoing their arguments, and
// records every call and shut-down that reaches it.
class FakeService final : public HostService {
 public:
  FakeService(std::string id, std::set<std::string, std::less<>> implemented, std::vector<std::string>* shut_downs)
      : id_(std::move(id)), implemented_(std::move(implemented)), shut_downs_(shut_downs) {}

  std::string_view id() const override { return id_; }
  // The set's std::less<> comparator lets a string_view be looked up without building a
  // std::string first.
  bool implements(std::string_view operation) const override { return implemented_.contains(operation); }
  void call(std::string_view operation, const Json& args, Reply reply) override {
    calls.emplace_back(operation);
    reply(CallResult::ok(args));
  }
  // The services write to one list, so it shows the order in which they were shut down.
  void shut_down() override { shut_downs_->push_back(id_); }

  std::vector<std::string> calls;

 private:
  std::string id_;
  std::set<std::string, std::less<>> implemented_;
  std::vector<std::string>* shut_downs_;
};

class CallChannelTest : public ::testing::Test {
 protected:
  // The channel keeps pointers to the services, so they are members declared before it and are
  // destroyed after it.
  CallChannelTest() {
    for (auto* service : {&path_, &event_, &window_, &store_}) channel_.add_service(*service);
  }

  // The outcome of one call, which must be answered exactly once.
  CallResult call(std::string_view service, std::string_view operation,
                  CallerContext caller = {"main", std::string(kOwnOrigin)}, const Json& args = Json::object()) {
    // The fakes reply before dispatch returns, so the count can be checked straight away. It
    // catches a second reply, which would otherwise just overwrite the first answer.
    std::optional<CallResult> answer;
    int replies = 0;
    channel_.dispatch(caller, service, operation, args, [&](CallResult result) {
      ++replies;
      answer = std::move(result);
    });
    EXPECT_EQ(replies, 1);
    return answer.value_or(CallResult::error("<no answer>"));
  }

  std::vector<std::string> shut_downs_;
  FakeService path_{"path", {"join"}, &shut_downs_};
  FakeService event_{"event", {"listen", "unlisten"}, &shut_downs_};
  FakeService window_{"window", {"is_always_on_top", "set_always_on_top", "set_size"}, &shut_downs_};
  FakeService store_{"store", {"load", "get", "set", "save"}, &shut_downs_};
  CallChannel channel_{PermissionList(), std::string(kOwnOrigin)};
};

TEST_F(CallChannelTest, AdmittedImplementedCallsReachTheirService) {
  CallResult result = call("window", "set_always_on_top", {"main", std::string(kOwnOrigin)}, Json{{"onTop", true}});
  ASSERT_TRUE(result.is_ok()) << result.error_text();
  EXPECT_EQ(result.value(), (Json{{"onTop", true}}));
  EXPECT_TRUE(call("store", "get").is_ok());
  // The record is kept per service, so this also shows that the store's call did not land at the
  // window service.
  EXPECT_EQ(window_.calls, std::vector<std::string>{"set_always_on_top"});
  EXPECT_EQ(store_.calls, std::vector<std::string>{"get"});
}

TEST_F(CallChannelTest, RefusesWithTheTextOfTheFirstFailingCheck) {
  const CallerContext own_main{"main", std::string(kOwnOrigin)};
  const CallerContext remote_page{"main", "https://evil.example"};
  // Origins are compared as whole strings, so a port added to the right scheme and host already
  // makes this a different page.
  const CallerContext other_port{"main", "nuvra://localhost:8080"};
  const CallerContext other_window{"settings", std::string(kOwnOrigin)};
  // Several rows fail more than one check, which pins down the order. For example, fly_away from
  // the remote page is answered with "not found" and not with the ACL text, because dispatch asks
  // whether the operation is known before it asks whether the caller is admitted.
  struct Refusal {
    std::string_view service;
    std::string_view operation;
    CallerContext caller;
    std::string_view text;
  } refusals[] = {
      // The tray is in the list but the host carries no tray service.
      {"tray", "new", own_main, "plugin tray not found"},
      {"tray", "set_tooltip", remote_page, "plugin tray not found"},
      {"storage", "get", own_main, "plugin storage not found"},
      {"window", "fly_away", own_main, "Command fly_away not found"},
      {"window", "fly_away", remote_page, "Command fly_away not found"},
      // Known but withheld, even though the service would carry it out.
      {"window", "set_size", own_main, "Command set_size not allowed by ACL"},
      {"window", "set_always_on_top", remote_page, "Command set_always_on_top not allowed by ACL"},
      {"window", "set_always_on_top", other_port, "Command set_always_on_top not allowed by ACL"},
      {"window", "set_always_on_top", {"main", ""}, "Command set_always_on_top not allowed by ACL"},
      {"window", "set_always_on_top", other_window, "Command set_always_on_top not allowed by ACL"},
      {"store", "get", {"", std::string(kOwnOrigin)}, "Command get not allowed by ACL"},
      // Admitted, but this host does not carry it out.
      {"window", "scale_factor", own_main, "Command scale_factor not found"},
      {"event", "emit", own_main, "Command emit not found"},
      // An operation of another service is unknown here.
      {"path", "get", own_main, "Command get not found"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(std::string(refusal.service) + "." + std::string(refusal.operation) + " from " +
                 refusal.caller.window_label + " at " + refusal.caller.page_origin);
    CallResult result = call(refusal.service, refusal.operation, refusal.caller);
    EXPECT_FALSE(result.is_ok());
    EXPECT_EQ(result.error_text(), refusal.text);
  }
  // The right text alone would not prove that the call was stopped. A fake records a call before
  // it replies, so an empty record shows that none of the refused calls reached a service.
  for (const FakeService* service : {&path_, &event_, &window_, &store_}) {
    EXPECT_TRUE(service->calls.empty()) << service->id();
  }
}

TEST_F(CallChannelTest, KeepsServicesInRegistrationOrderAndRejectsATakenIdentifier) {
  std::vector<std::string_view> ids;
  for (const HostService* service : channel_.services()) ids.push_back(service->id());
  EXPECT_EQ(ids, (std::vector<std::string_view>{"path", "event", "window", "store"}));

  FakeService second_store{"store", {"get"}, &shut_downs_};
  EXPECT_THROW(channel_.add_service(second_store), std::invalid_argument);
  // The identifier is looked up before the service is stored, so the throw leaves the list at its
  // four entries, with no pointer to the local second_store.
  EXPECT_EQ(channel_.services().size(), 4u);
}

TEST_F(CallChannelTest, ShutsEveryServiceDownOnceLastAddedFirst) {
  channel_.shut_down_all();
  channel_.shut_down_all();
  // The exact reverse of the order in the fixture's constructor, with four entries and not eight
  // after two calls.
  EXPECT_EQ(shut_downs_, (std::vector<std::string>{"store", "window", "event", "path"}));
}

}  // namespace
}  // namespace nuvra
