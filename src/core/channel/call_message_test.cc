#include "core/channel/call_message.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(CallMessage, ReadsTheCallTheBridgePosts) {
  const auto read = read_call_message(R"({"key":"k1","service":"store","operation":"get","args":{"rid":3}})");
  ASSERT_TRUE(std::holds_alternative<CallMessage>(read));
  const auto& call = std::get<CallMessage>(read);
  EXPECT_EQ(call.key, "k1");
  EXPECT_EQ(call.service, "store");
  EXPECT_EQ(call.operation, "get");
  EXPECT_EQ(call.args, (Json{{"rid", 3}}));
}

TEST(CallMessage, ReadsMissingOrOddKeyAndArgumentsAsNone) {
  for (const std::string_view text : {R"({"service":"app","operation":"name"})",
                                      R"({"key":7,"service":"app","operation":"name","args":[1]})",
                                      R"({"key":null,"service":"app","operation":"name","args":"x"})"}) {
    const auto read = read_call_message(text);
    ASSERT_TRUE(std::holds_alternative<CallMessage>(read)) << text;
    EXPECT_EQ(std::get<CallMessage>(read).key, std::nullopt) << text;
    EXPECT_EQ(std::get<CallMessage>(read).args, Json::object()) << text;
  }
}

TEST(CallMessage, RefusesWhatIsNotACall) {
  for (const std::string_view text :
       {"", "null", "[]", "\"call\"", R"({"service":"app"})", R"({"service":"app","operation":1})",
        R"({"service":["app"],"operation":"name"})", R"({"service":"app","operation":"name")",
        // A lone surrogate is not Unicode: the bridge never sends one.
        R"({"service":"app","operation":"name","args":{"id":"\ud800"}})"}) {
    const auto read = read_call_message(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << text;
    EXPECT_EQ(std::get<std::string>(read), "malformed call") << text;
  }
}

}  // namespace
}  // namespace nuvra
