/*
 * Pins the toast XML: once as a whole string, then piece by piece for the template choice, the
 * escaping, and text that is empty or not ASCII.
 */
#include "platform/win32/toast_document.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(ToastDocument, IsAShortSilentToastWithThreeLines) {
  EXPECT_EQ(toast_document("New task", "Call the plumber", 10),
            "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
            "<text id=\"1\">New task</text><text id=\"2\"></text>"
            "<text id=\"3\">Call the plumber</text></binding></visual>"
            "<audio silent=\"true\"/></toast>");
}

TEST(ToastDocument, ChoosesTheTemplateByTheWindowsMajorVersion) {
  const struct {
    unsigned major_version;
    const char* binding;
  } cases[] = {
      {6, "<binding template=\"ToastText04\">"},
      {7, "<binding template=\"ToastGeneric\">"},
      {10, "<binding template=\"ToastGeneric\">"},
  };
  // 6 and 7 sit on either side of the threshold, so a limit moved by one in either direction fails
  // here.
  for (const auto& c : cases) {
    EXPECT_NE(toast_document("t", "b", c.major_version).find(c.binding), std::string::npos)
        << "major version " << c.major_version;
  }
}

TEST(ToastDocument, EscapesTitleAndBodySoTheyShowAsGiven) {
  // The two texts together hold all five characters XML reserves, and each must come out as its
  // named entity.
  const std::string document = toast_document(R"(Fish & <Chips> "today")", R"(Bob's <b>list</b> & "more")", 10);
  EXPECT_NE(document.find(R"(<text id="1">Fish &amp; &lt;Chips&gt; &quot;today&quot;</text>)"), std::string::npos);
  EXPECT_NE(document.find(R"(<text id="3">Bob&apos;s &lt;b&gt;list&lt;/b&gt; &amp; &quot;more&quot;</text>)"),
            std::string::npos);
}

TEST(ToastDocument, KeepsNonAsciiTextAndAnEmptyBody) {
  // The empty body must still give its third text element, so the number of lines stays the same.
  const std::string document = toast_document("Größe prüfen – 日本語 🎉", "", 10);
  EXPECT_NE(document.find("<text id=\"1\">Größe prüfen – 日本語 🎉</text>"), std::string::npos);
  EXPECT_NE(document.find("<text id=\"2\"></text><text id=\"3\"></text>"), std::string::npos);
}

}  // namespace
}  // namespace nuvra
