/*
 * Pins the settings text byte by byte, then checks that reading accepts objects only and gives
 * back what was written. Exact strings matter because the same content must always give the same
 * file. Whole-object output also serves as the reference for text assembled from single members,
 * so the two ways of writing cannot drift apart.
 */
#include "core/settings/json_format.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(JsonFormat, WritesTheDocumentedSevenLineExample) {
  // Nested braces become an object when every element is a pair starting with a string; {7, 9} is
  // not such a list, so it becomes an array.
  const Json store = {{"extensionToken", ""}, {"knownTaskIds", {7, 9}}};
  EXPECT_EQ(to_file_text(store),
            "{\n"
            "  \"extensionToken\": \"\",\n"
            "  \"knownTaskIds\": [\n"
            "    7,\n"
            "    9\n"
            "  ]\n"
            "}");
}

// Members given one by one, as the store writes them, lay out as the whole
// object does.
TEST(JsonFormat, MembersLayOutAsTheWholeObject) {
  // The samples cover no members, one member, and several with nesting. The line break in "x\ny"
  // is escaped when written, so the extra indentation for nested lines must not touch it.
  const Json objects[] = {Json::object(), Json{{"a", 1}},
                          Json{{"a", Json::array({1, Json{{"k", "v"}}})}, {"b", Json::object()}, {"c", "x\ny"}}};
  for (const Json& object : objects) {
    std::vector<MemberText> members;
    for (const auto& [name, value] : object.items()) members.push_back(member_text(name, value));
    EXPECT_EQ(object_file_text(members), to_file_text(object)) << object.dump();
  }
}

TEST(JsonFormat, WritesEmptyContainersOnOneLineWithoutFinalLineBreak) {
  EXPECT_EQ(to_file_text(Json::object()), "{}");
  EXPECT_EQ(to_file_text(Json{{"a", Json::object()}, {"b", Json::array()}}), "{\n  \"a\": {},\n  \"b\": []\n}");
}

TEST(JsonFormat, IndentsNestedContainersTwoSpacesPerLevel) {
  // The inner array holds an array and an object side by side, so both kinds are checked at the
  // third level, with six spaces before their brackets.
  const Json store = {{"outer", {{"list", {Json::array({1}), {{"k", nullptr}}}}}}};
  EXPECT_EQ(to_file_text(store),
            "{\n"
            "  \"outer\": {\n"
            "    \"list\": [\n"
            "      [\n"
            "        1\n"
            "      ],\n"
            "      {\n"
            "        \"k\": null\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(JsonFormat, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string value;
    std::string written;
  };
  // The explicit length 3 keeps the leading zero byte, which would otherwise end the string at
  // once. Byte 0x7f lies outside the control range that JSON requires to be escaped, so it is
  // written raw.
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\tasks", R"("C:\\tasks")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x1b", R"("\u001b")"},
      {"\x7f", "\"\x7f\""},
      {"https://app.nuvraos.com/", R"("https://app.nuvraos.com/")"},
      {"Grüße ✓ 🚀", "\"Grüße ✓ 🚀\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_file_text(Json(c.value)), c.written) << c.written;
}

TEST(JsonFormat, WritesWholeNumbersInPlainDecimal) {
  // The last number is the largest unsigned 64-bit value; passing through a double would round it.
  EXPECT_EQ(to_file_text(Json::array({0, -3, 1234567890123, 18446744073709551615u})),
            "[\n  0,\n  -3,\n  1234567890123,\n  18446744073709551615\n]");
}

TEST(JsonFormat, WritesNoByteOrderMark) {
  const std::string text = to_file_text(Json{{"a", "é"}});
  EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(text.front(), '{');
}

TEST(JsonFormat, ReadsOnlyObjects) {
  EXPECT_EQ(object_from_file_text(R"({"a": [1, "x"], "b": null})"), (Json{{"a", {1, "x"}}, {"b", nullptr}}));
  EXPECT_EQ(object_from_file_text("{}"), Json::object());
  // In turn: empty text, four values that are not objects, an object cut short, two objects in a
  // row, a byte that is not UTF-8, and a comment before the object.
  for (std::string_view text :
       {"", "[1, 2]", "\"text\"", "42", "null", "{\"a\": 1", "{} {}", "{\"a\": \"\xff\"}", "// note\n{}"}) {
    EXPECT_EQ(object_from_file_text(text), std::nullopt) << text;
  }
}

TEST(JsonFormat, WrittenTextReadsBackUnchanged) {
  // Mixes 7 with "7" to show that a number and its text stay distinct after a round trip.
  const Json store = {{"apiBaseUrl", "https://x.example/api/"},
                      {"notifiedTaskIds", {"new:1", "due:2"}},
                      {"knownTaskIds", {7, "7"}},
                      {"other", {{"nested", {true, false, 1.5}}}}};
  EXPECT_EQ(object_from_file_text(to_file_text(store)), store);
}

}  // namespace
}  // namespace nuvra
