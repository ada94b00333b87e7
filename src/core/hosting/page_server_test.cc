/*
 * Checks how a PageServer turns a requested path into a response: status, body, content type and
 * headers, including the content security policy sent with documents. The fixture gives one server
 * a small set of assets, a script hash for all documents, another for /about.html, and a counter
 * as its source of nonces. Its tests call respond, pick out headers with header, and mostly parse
 * the policy back to compare directives instead of raw text. Failure answers and percent_decode
 * are tested without the fixture.
 */
#include "core/hosting/page_server.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/test_support/test_assets.h"

namespace nuvra {
namespace {

using namespace std::string_literals;
using test_support::TestAssets;

constexpr std::string_view kOrigin = "nuvra://localhost";
const std::string kEntryDocument =
    "<!doctype html><html lang=\"en\"><head><title>Nuvra OS Tasks</title>"
    "<script type=\"module\" src=\"/assets/index-abc.js\"></script>"
    "<link rel=\"stylesheet\" href=\"/assets/index-abc.css\"></head><body><div id=\"root\"></div></body></html>";
const std::string kScript = "console.log('board')";
const std::string kStyle = ".task-card{color:red}";
// The s suffix keeps the NUL bytes; built from a plain character pointer, the string would end at
// the first one.
const std::string kPng = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s;
// 43 characters and one = make the length of a SHA-256 digest in base64, so the filler has the
// shape of a real hash.
const std::string kGlobalScriptHash = "'sha256-" + std::string(43, 'G') + "='";
const std::string kAboutHash = "'sha256-" + std::string(43, 'H') + "='";

// Names must match exactly, case included, and the first match wins. The value is returned as a
// copy, so this may be called on a temporary response.
std::optional<std::string> header(const AssetResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

class PageServerTest : public ::testing::Test {
 protected:
  TestAssets assets_{{"/index.html", kEntryDocument},
                     {"/assets/index-abc.js", kScript},
                     {"/assets/index-abc.css", kStyle},
                     {"/about.html", "<p>about</p>"},
                     {"/docs/index.html", "<p>docs</p>"},
                     {"/my file.txt", "spaced"},
                     {"/logo.png", kPng},
                     {"/nonced.html", "<script nonce=\""s + std::string(kScriptNoncePlaceholder) + "\"></script>"}};
  // Stands before server_, as assets_ does, because members are built in this order and server_ is
  // given both. The first nonce drawn is 1000, the second 2000.
  std::uint64_t nonces_drawn_ = 0;
  PageServer server_{assets_.table(),
                     std::string(kOrigin),
                     {{SourceKind::script, kGlobalScriptHash}},
                     {{"/about.html", {{SourceKind::script, kAboutHash}}}},
                     [this] { return ++nonces_drawn_ * 1000; }};
};

struct Resolution {
  std::string_view url_path;
  std::string body;
  std::string_view content_type;
  // Follows the document served, not the content type: /missing.css is typed text/css yet carries
  // the policy, because its body is the entry document.
  bool has_policy;
};

// A query or fragment is cut off whichever comes first, %2D becomes - before the lookup, and /docs
// reaches /docs/index.html with or without the final slash.
TEST_F(PageServerTest, ResolvesRequestsToAssets) {
  const Resolution cases[] = {
      {"/", kEntryDocument, "text/html", true},
      {"", kEntryDocument, "text/html", true},
      {"/index.html", kEntryDocument, "text/html", true},
      {"/index.html?x=1#top", kEntryDocument, "text/html", true},
      {"/index.html#top?x=1", kEntryDocument, "text/html", true},
      {"/?x=1", kEntryDocument, "text/html", true},
      // No asset, no settings.html, no settings/index.html: the entry document.
      {"/settings", kEntryDocument, "text/html", true},
      {"/settings/", kEntryDocument, "text/html", true},
      {"/about", "<p>about</p>", "text/html", true},
      {"/docs", "<p>docs</p>", "text/html", true},
      {"/docs/", "<p>docs</p>", "text/html", true},
      {"/assets/index-abc.js", kScript, "text/javascript", false},
      {"/assets/index-abc.js?v=2", kScript, "text/javascript", false},
      {"/assets/index-abc.css", kStyle, "text/css", false},
      {"/assets/index%2Dabc.css", kStyle, "text/css", false},
      {"/my%20file.txt", "spaced", "text/plain", false},
      {"/logo.png", kPng, "image/png", false},
      // The requested path, not the resolved key, picks the suffix type.
      {"/missing.css", kEntryDocument, "text/css", true},
  };
  for (const Resolution& c : cases) {
    SCOPED_TRACE(c.url_path);
    AssetResponse response = server_.respond(c.url_path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, c.content_type);
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), kOrigin);
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.has_policy);
    // The exact count makes an unexpected extra header fail as well.
    EXPECT_EQ(response.headers.size(), c.has_policy ? 3u : 2u);
  }
}

TEST_F(PageServerTest, EntryDocumentPolicyAddsOnlyTheGlobalScriptHash) {
  AssetResponse response = server_.respond("/");
  ContentPolicy expected = ContentPolicy::parse(configured_policy());
  expected.ensure("script-src").sources.push_back(kGlobalScriptHash);

  ContentPolicy served = ContentPolicy::parse(header(response, "Content-Security-Policy").value());
  // Equal counts, with each expected directive found below, mean that an added directive fails.
  // Directives may come in another order, but the sources within one may not: the hash must be
  // last.
  EXPECT_EQ(served.directives().size(), expected.directives().size());
  for (const auto& directive : expected.directives()) {
    ASSERT_NE(served.find(directive.name), nullptr) << directive.name;
    EXPECT_EQ(served.find(directive.name)->sources, directive.sources) << directive.name;
  }
  // The entry document holds no nonce placeholder, so serving it must not draw a nonce.
  EXPECT_EQ(nonces_drawn_, 0u);
}

TEST_F(PageServerTest, TwoLoadsOfTheEntryDocumentAreIdentical) {
  AssetResponse first = server_.respond("/index.html");
  AssetResponse second = server_.respond("/index.html");
  EXPECT_EQ(first.body, kEntryDocument);
  EXPECT_EQ(second.body, first.body);
  EXPECT_EQ(ContentPolicy::parse(header(second, "Content-Security-Policy").value()).directives().size(), 4u);
  EXPECT_EQ(header(second, "Content-Security-Policy"), header(first, "Content-Security-Policy"));
}

TEST_F(PageServerTest, DocumentHashesApplyToTheirOwnDocumentOnly) {
  // The deduced return type is a plain vector, so the sources are copied out before the temporary
  // policy holding them is destroyed.
  auto script_sources = [&](std::string_view path) {
    return ContentPolicy::parse(header(server_.respond(path), "Content-Security-Policy").value())
        .find("script-src")
        ->sources;
  };
  EXPECT_EQ(script_sources("/about.html"), (std::vector<std::string>{"'self'", kGlobalScriptHash, kAboutHash}));
  EXPECT_EQ(script_sources("/index.html"), (std::vector<std::string>{"'self'", kGlobalScriptHash}));
}

TEST_F(PageServerTest, EachLoadOfANoncedDocumentGetsAFreshNonce) {
  AssetResponse first = server_.respond("/nonced.html");
  AssetResponse second = server_.respond("/nonced.html");
  EXPECT_EQ(first.body, "<script nonce=\"1000\"></script>");
  EXPECT_EQ(second.body, "<script nonce=\"2000\"></script>");
  // The nonce in the body must also stand in the policy of the same response, or a browser would
  // refuse the script.
  EXPECT_NE(header(second, "Content-Security-Policy")->find("'nonce-2000'"), std::string::npos);
}

TEST(PageServerFailureTest, MissingEntryDocumentAndBrokenAssetAreNotAnsweredAsSuccess) {
  TestAssets assets{};
  assets.add_stored("/broken.js", "not a brotli stream");
  PageServer server(assets.table(), "nuvra://localhost", {}, {}, [] { return 0u; });

  // With no /index.html among the assets there is no entry document to fall back on, so an unknown
  // path gives 404.
  AssetResponse missing = server.respond("/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_TRUE(missing.body.empty());
  EXPECT_FALSE(header(missing, "Content-Security-Policy"));

  AssetResponse broken = server.respond("/broken.js");
  EXPECT_EQ(broken.status, 500);
  EXPECT_TRUE(broken.body.empty());
  EXPECT_EQ(header(broken, "Access-Control-Allow-Origin"), "nuvra://localhost");
}

TEST(PercentDecodeTest, DecodesValidEscapesOnly) {
  // In %%41 the first % is not followed by two hex digits and stays, then %41 gives A. Hex digits
  // count in either case, as %2f and %2F show.
  const std::pair<std::string_view, std::string> cases[] = {
      {"plain", "plain"}, {"%41%62", "Ab"}, {"a%2fb%2Fc", "a/b/c"},  {"%20", " "},     {"%", "%"},     {"%4", "%4"},
      {"%zz1", "%zz1"},   {"100%", "100%"}, {"%E2%9C%93", "\u2713"}, {"%00x", "\0x"s}, {"%%41", "%A"},
  };
  for (const auto& [encoded, decoded] : cases) EXPECT_EQ(percent_decode(encoded), decoded) << encoded;
}

}  // namespace
}  // namespace nuvra
