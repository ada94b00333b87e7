/*
 * Tests the two halves of reading JSON from outside: the nesting scan, which runs first, and the
 * parser behind it. Texts are built around kMaxJsonDepth, so the cases move with the limit.
 */
#include "core/json/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra {
namespace {

std::string nested(char open, char close, std::size_t depth, std::string_view inner = "") {
  return std::string(depth, open) + std::string(inner) + std::string(depth, close);
}

TEST(BoundedJson, AcceptsNestingUpToTheLimitAndRefusesDeeper) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The object counts as a level too: around 127 arrays it makes 128 and passes, around 128 it
  // makes 129.
  const Case cases[] = {
      {nested('[', ']', kMaxJsonDepth), true},
      {nested('[', ']', kMaxJsonDepth + 1), false},
      {"{\"a\":" + nested('[', ']', kMaxJsonDepth - 1) + "}", true},
      {"{\"a\":" + nested('[', ']', kMaxJsonDepth) + "}", false},
      // A deep text that the host would crash on when copied or written.
      {nested('[', ']', 300000), false},
  };
  for (const auto& c : cases) {
    // Prints the length only, as the longest text has 600,000 characters.
    EXPECT_EQ(parse_bounded_json(c.text).has_value(), c.accepted) << c.text.size() << " characters";
  }
}

TEST(BoundedJson, BracketsInsideStringsDoNotCount) {
  // Passing { as the closing character gives 1000 opening brackets; the escaped quote and [[[ add
  // the other 4 characters.
  const std::string deep_looking = "[\"" + nested('[', '{', 500) + "\\\"[[[\"]";
  ASSERT_TRUE(nesting_within(deep_looking));
  const auto parsed = parse_bounded_json(deep_looking);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[0].get<std::string>().size(), 1000u + 4u);
}

TEST(BoundedJson, RefusesTextThatIsNotJson) {
  // These all pass the nesting scan, so the refusal comes from the parser.
  for (const std::string_view text : {"", "{", "[1,]", "{\"a\" 1}", "\"\xff\""}) {
    EXPECT_FALSE(parse_bounded_json(text).has_value()) << text;
  }
}

TEST(BoundedJson, ReadsEveryKindOfValue) {
  const auto parsed = parse_bounded_json(R"({"s":"x","n":7,"f":1.5,"b":true,"z":null,"a":[1,"2"]})");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 6u);
  EXPECT_EQ((*parsed)["a"][1], "2");
}

}  // namespace
}  // namespace nuvra
