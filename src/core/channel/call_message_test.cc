#include "core/channel/call_message.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(CallMessage, ReadsTheCallTheBridgePosts) {
  const auto read = read_call_message(R"({"key":"k1","service":"store","operation":"get","args":{"rid":3}})");
  ASSERT_TRUE(read) << read.error();
  const CallMessage& call = *read;
  EXPECT_EQ(call.key, "k1");
  EXPECT_EQ(call.service, "store");
  EXPECT_EQ(call.operation, "get");
  EXPECT_EQ(call.args, (Json{{"rid", 3}}));
  EXPECT_EQ(call.id, std::nullopt);
  const auto numbered = read_call_message(R"({"id":41,"key":"k1","service":"app","operation":"name"})");
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(numbered->id, 41);
}

TEST(CallMessage, FindsTheIdOfACallRefusedUnread) {
  const std::string deep = "{\"id\":12,\"key\":\"k\",\"args\":" + std::string(200, '[') + std::string(200, ']') + "}";
  const auto refused = read_call_message(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "call nested too deeply");
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> id;
  };
  for (const Case& c :
       {Case{deep, 12}, Case{R"({"id":-3})", -3}, Case{R"({"id":7)", std::nullopt}, Case{R"({"id":"7",)", std::nullopt},
        Case{R"({"key":"k","id":7,)", std::nullopt}, Case{"[[[[", std::nullopt}, Case{R"({"id":1e3,)", std::nullopt}}) {
    EXPECT_EQ(leading_call_id(c.text), c.id) << c.text;
  }
}

TEST(CallMessage, WritesTheAnswerWithTheCallsId) {
  EXPECT_EQ(call_answer_text(5, CallResult::ok(Json::array({1, "x"}))), R"({"id":5,"ok":[1,"x"]})");
  EXPECT_EQ(call_answer_text(std::nullopt, CallResult::error("malformed call")), R"({"error":"malformed call"})");
  // A system's error text that is not UTF-8 is repaired rather than aborting the answer.
  EXPECT_EQ(call_answer_text(1, CallResult::error("bad \xff byte")), "{\"error\":\"bad \xef\xbf\xbd byte\",\"id\":1}");
}

TEST(CallMessage, ReadsMissingOrOddKeyAndArgumentsAsNone) {
  for (const std::string_view text :
       {R"({"service":"app","operation":"name"})", R"({"key":7,"service":"app","operation":"name","args":[1]})",
        R"({"key":null,"service":"app","operation":"name","args":"x"})"}) {
    const auto read = read_call_message(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->key, std::nullopt) << text;
    EXPECT_EQ(read->args, Json::object()) << text;
  }
}

TEST(CallMessage, RefusesWhatIsNotACall) {
  for (const std::string_view text :
       {"", "null", "[]", "\"call\"", R"({"service":"app"})", R"({"service":"app","operation":1})",
        R"({"service":["app"],"operation":"name"})", R"({"service":"app","operation":"name")",
        // A lone surrogate is not Unicode: the bridge never sends one.
        R"({"service":"app","operation":"name","args":{"id":"\ud800"}})"}) {
    const auto read = read_call_message(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), "malformed call") << text;
  }
}

}  // namespace
}  // namespace nuvra
