/*
 * Compares escape_xml with literal expected texts in both quote modes, and checks that text
 * without special characters comes back unchanged.
 */
#include "core/notification/xml_escape.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(EscapeXml, ReplacesAllFiveSpecialCharactersByDefault) {
  EXPECT_EQ(escape_xml(R"(Tom & Jerry <b>"hi"</b> 'x')"),
            "Tom &amp; Jerry &lt;b&gt;&quot;hi&quot;&lt;/b&gt; &apos;x&apos;");
}

TEST(EscapeXml, KeepsQuotesWhenAskedAndEscapesAmpersandsOnce) {
  // Input that already looks escaped counts as plain text, so its ampersand is replaced like any
  // other.
  EXPECT_EQ(escape_xml(R"(a&amp;b <i>"q"</i> 'x')", QuoteEscaping::kKeep), R"(a&amp;amp;b &lt;i&gt;"q"&lt;/i&gt; 'x')");
}

TEST(EscapeXml, LeavesOtherTextAsItIs) {
  for (const std::string_view text : {"", "plain", "Größe – 日本語 🎉", "tab\tand\nline"}) {
    EXPECT_EQ(escape_xml(text), text);
  }
}

}  // namespace
}  // namespace nuvra
