// One depth limit for every JSON value that enters the host: calls posted by
// the page (with and without the bridge's key), event payloads the page emits,
// and the settings file. Within the limit each is taken; beyond it each is
// refused before anything copies, compares or writes it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/channel/call_channel.h"
#include "core/json/bounded_json.h"
#include "core/services/app_service.h"
#include "core/services/event_service.h"
#include "core/settings/json_format.h"

namespace nuvra {
namespace {

constexpr std::string_view kKey = "bridge-key";

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Writes what it delivers, as the backend does when it hands it to the page.
struct WritingSink : PageEventSink {
  std::optional<std::string> written;
  void deliver(const std::vector<std::int64_t>&, const Json& payload) override { written = payload.dump(); }
};

class JsonDepthTest : public ::testing::Test {
 protected:
  JsonDepthTest() {
    channel.add_service(events);
    channel.add_service(app);
    send(R"({"key":"bridge-key","service":"event","operation":"listen","args":{"event":"ping","handler":1}})");
  }

  // The answer the page would read from the text the host sends back.
  CallResult send(const std::string& message) {
    std::optional<std::string> answer;
    channel.receive(message, kKey, "main", true, [&](std::string text) { answer = std::move(text); });
    if (!answer) return CallResult::error("no answer");
    const Json read = Json::parse(*answer);
    return read.contains("error") ? CallResult::error(read["error"].get<std::string>()) : CallResult::ok(read["ok"]);
  }

  // `depth` is the nesting of the whole message or file, wrappers included.
  std::string call(std::size_t depth, bool with_key) {
    return std::string("{") + (with_key ? R"("key":"bridge-key",)" : "") +
           R"("service":"app","operation":"name","args":{"x":)" + arrays(depth - 2) + "}}";
  }
  std::string emit(std::size_t depth) {
    return R"({"key":"bridge-key","service":"event","operation":"emit","args":{"event":"ping","payload":)" +
           arrays(depth - 2) + "}}";
  }

  WritingSink sink;
  EventService events{sink};
  AppService app;
  CallChannel channel{PermissionList(), "nuvra://localhost"};
};

TEST_F(JsonDepthTest, TakesValuesUpToTheLimitAndRefusesDeeperOnesOnEveryPath) {
  for (const std::size_t depth : {kMaxJsonDepth, kMaxJsonDepth + 1, std::size_t{300000}}) {
    const bool within = depth <= kMaxJsonDepth;
    SCOPED_TRACE(depth);

    const CallResult without_key = send(call(depth, false));
    EXPECT_EQ(without_key.error_text(), within ? "Command name not allowed by ACL" : "call nested too deeply");

    const CallResult with_key = send(call(depth, true));
    EXPECT_EQ(with_key.is_ok(), within) << with_key.error_text();
    if (!within) {
      EXPECT_EQ(with_key.error_text(), "call nested too deeply");
    }

    sink.written.reset();
    const CallResult emitted = send(emit(depth));
    EXPECT_EQ(emitted.is_ok(), within) << emitted.error_text();
    EXPECT_EQ(sink.written.has_value(), within);
    if (within) {
      EXPECT_EQ(sink.written->size(), 2 * (depth - 2));
    }

    const auto settings = object_from_file_text("{\"foreign\":" + arrays(depth - 1) + "}");
    EXPECT_EQ(settings.has_value(), within);
  }
}

}  // namespace
}  // namespace nuvra
