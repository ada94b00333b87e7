/*
 * Checks both directions of the call text: reading a posted call into its fields or a refusal, and
 * printing a result as the answer. For a call too deep to read, the id and document are instead
 * looked up in the raw text. One test holds the reader against a plain parse by the JSON library.
 * The tests share no state, so their order does not matter.
 */
#include "core/channel/call_message.h"

#include <gtest/gtest.h>

#include "core/json/bounded_json.h"

namespace nuvra {
namespace {

TEST(CallMessage, ReadsTheCallTheBridgePosts) {
  const auto read = read_call_message(R"({"key":"k1","service":"store","operation":"get","args":{"rid":3}})");
  ASSERT_TRUE(read) << read.error();
  const CallMessage& call = *read;
  EXPECT_EQ(call.key, "k1");
  EXPECT_EQ(call.service, "store");
  EXPECT_EQ(call.operation, "get");
  // The outer parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(call.args, (Json{{"rid", 3}}));
  EXPECT_EQ(call.id, std::nullopt);
  EXPECT_EQ(call.document, std::nullopt);
  const auto numbered =
      read_call_message(R"({"id":41,"document":"9f0c","key":"k1","service":"app","operation":"name"})");
  ASSERT_TRUE(numbered) << numbered.error();
  EXPECT_EQ(numbered->id, 41);
  EXPECT_EQ(numbered->document, "9f0c");
}

// The form the bridge writes is read without the general JSON reader, and
// must come out as that reader makes it, refusals too: here the reference is
// the whole text parsed as one JSON value.
TEST(CallMessage, TheBridgesOwnFormReadsAsAnyJsonReaderReadsIt) {
  // Puts the pieces in unescaped, in the member order the bridge writes, so a case can carry a
  // broken number, escape or object.
  const auto call = [](std::string_view id, std::string_view key, std::string_view operation, std::string args) {
    return R"({"id":)" + std::string(id) + R"(,"document":"d0","key":")" + std::string(key) +
           R"(","service":"store","operation":")" + std::string(operation) + R"(","args":)" + args + "}";
  };
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The two nested cases sit on either side of the limit of 128: the message and its args take two
  // levels, so 126 more make 128 and are read, while 127 make 129 and are refused. Of the repeated
  // args members the last, {"rid":9}, must win, as in the library's parser.
  const std::string cases[] = {
      call("7", "k1", "get", R"({"rid":3,"key":"apiBaseUrl"})"),
      call("0", "", "get", "{}"),
      call("07", "k1", "get", "{}"),
      call("-7", "k1", "get", "{}"),
      call("123456789012345678901", "k1", "get", "{}"),
      call("7.5", "k1", "get", "{}"),
      call("7", R"(k\"1)", "get", "{}"),
      call("7", R"(k\u0031)", "get", "{}"),
      call("7", "k1", "g\xc3\xa9t", "{}"),
      call("7", "k1", "g\x01t", "{}"),
      call("7", "k1", "g\xfft", "{}"),
      call("7", "k1", "get", "[1]"),
      call("7", "k1", "get", " {\"a\": [1, {\"b\": null}]} "),
      call("7", "k1", "get", R"({"a":})"),
      call("7", "k1", "get", R"({"a":"\ud800"})"),
      call("7", "k1", "get", R"({},"args":{"rid":9})"),
      call("7", "k1", "get", "{\"a\":" + nested(kMaxJsonDepth - 2) + "}"),
      call("7", "k1", "get", "{\"a\":" + nested(kMaxJsonDepth - 1) + "}"),
      call("7", "k1", "get", "{}") + " ",
      call("7", "k1", "get", "{}") + "}",
  };
  for (const std::string& text : cases) {
    const Result<CallMessage> read = read_call_message(text);
    // The surplus closing brace in the last case passes this scan, whose depth stops at zero, and
    // is refused by the parse below.
    if (!nesting_within(text)) {
      ASSERT_FALSE(read) << text;
      EXPECT_EQ(read.error(), "call nested too deeply");
      continue;
    }
    const Json whole = Json::parse(text, nullptr, false);
    if (whole.is_discarded()) {
      ASSERT_FALSE(read) << text;
      EXPECT_EQ(read.error(), "malformed call") << text;
      continue;
    }
    ASSERT_TRUE(read) << text << ": " << read.error();
    // Indexing a const Json needs the member to exist, so each case that parses must carry id,
    // document, key, operation and args.
    const Json& id = whole["id"];
    // The 21-digit id overflows 64 bits, so the library holds it as a floating-point number and it
    // counts as no id, like 7.5.
    EXPECT_EQ(read->id, id.is_number_integer() ? std::optional(id.get<std::int64_t>()) : std::nullopt) << text;
    EXPECT_EQ(read->document, whole["document"].get<std::string>()) << text;
    EXPECT_EQ(read->key, whole["key"].get<std::string>()) << text;
    EXPECT_EQ(read->operation, whole["operation"].get<std::string>()) << text;
    EXPECT_EQ(read->args, whole["args"].is_object() ? whole["args"] : Json::object()) << text;
  }
}

TEST(CallMessage, FindsTheIdOfACallRefusedUnread) {
  // The message's own brace and 200 brackets make 201 levels, above the limit of 128.
  const std::string deep = "{\"id\":12,\"key\":\"k\",\"args\":" + std::string(200, '[') + std::string(200, ']') + "}";
  const auto refused = read_call_message(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "call nested too deeply");
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> id;
  };
  // The id must be the first member and a whole number with something after it: in a text that
  // ends at 7, the digits may be cut short, so it gives none.
  for (const Case& c :
       {Case{deep, 12}, Case{R"({"id":-3})", -3}, Case{R"({"id":7)", std::nullopt}, Case{R"({"id":"7",)", std::nullopt},
        Case{R"({"key":"k","id":7,)", std::nullopt}, Case{"[[[[", std::nullopt}, Case{R"({"id":1e3,)", std::nullopt}}) {
    EXPECT_EQ(leading_call_id(c.text), c.id) << c.text;
  }
  struct DocumentCase {
    std::string_view text;
    std::optional<std::string> document;
  };
  // The document must follow the id directly, as a closed, non-empty string without escapes. The
  // first text breaks off inside args and still yields a1B2.
  for (const DocumentCase& c : {DocumentCase{R"({"id":12,"document":"a1B2","key":"k","args":[[[)", "a1B2"},
                                DocumentCase{R"({"id":12,"key":"k","document":"a1B2",)", std::nullopt},
                                DocumentCase{R"({"document":"a1B2","id":12,)", std::nullopt},
                                DocumentCase{R"({"id":12,"document":"a\"b",)", std::nullopt},
                                DocumentCase{R"({"id":12,"document":"",)", std::nullopt},
                                DocumentCase{R"({"id":12,"document":"a1B2)", std::nullopt},
                                DocumentCase{R"({"id":12,"document":7,)", std::nullopt}}) {
    EXPECT_EQ(leading_call_document(c.text), c.document) << c.text;
  }
}

TEST(CallMessage, WritesTheAnswerWithTheCallsIdAndDocument) {
  // Members stand in alphabetical order (document, error, id, ok) because the library's object
  // sorts its keys, and the texts are compared byte for byte.
  EXPECT_EQ(call_answer_text(5, std::nullopt, CallResult::ok(Json::array({1, "x"}))), R"({"id":5,"ok":[1,"x"]})");
  EXPECT_EQ(call_answer_text(std::nullopt, std::nullopt, CallResult::error("malformed call")),
            R"({"error":"malformed call"})");
  // A null result still writes its ok member, which tells success without a value from failure.
  EXPECT_EQ(call_answer_text(5, "d1", CallResult::ok(nullptr)), R"({"document":"d1","id":5,"ok":null})");
  EXPECT_EQ(call_answer_text(5, "d\"1", CallResult::error("no")), R"({"document":"d\"1","error":"no","id":5})");
  EXPECT_EQ(call_answer_text(std::nullopt, "d1", CallResult::ok(1)), R"({"document":"d1","ok":1})");
  // Each answer is what a JSON object of its members prints.
  const Json answer = Json::parse(call_answer_text(9, "d1", CallResult::ok(Json{{"b", 1}})));
  EXPECT_EQ(answer.dump(), call_answer_text(9, "d1", CallResult::ok(Json{{"b", 1}})));
  // A system's error text that is not UTF-8 is repaired rather than aborting the answer.
  EXPECT_EQ(call_answer_text(1, std::nullopt, CallResult::error("bad \xff byte")),
            "{\"error\":\"bad \xef\xbf\xbd byte\",\"id\":1}");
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
  // Unlike key and args, service and operation must be present and be text, or the whole call is
  // refused. The texts null, [] and "call" are valid JSON but not objects.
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
