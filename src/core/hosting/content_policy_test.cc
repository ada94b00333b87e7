/*
 * Checks how policy text is read, written back and extended with nonces and hashes. The tests that
 * apply a policy hand over a small document, which is rewritten in place, and compare the returned
 * header either whole or, parsed again, one directive at a time. Nonces come from a counter
 * instead of a random source, so the expected documents and headers can be written out in full.
 */
#include "core/hosting/content_policy.h"

#include <gtest/gtest.h>

#include "core/identity.h"

namespace nuvra {
namespace {

using Sources = std::vector<std::string>;

// A SHA-256 digest has 32 bytes, which base64 writes as 43 characters and one "=". Each constant
// repeats a different letter, so a hash in the wrong place or of the wrong kind shows up in a
// comparison.
const std::string kScriptHash = "'sha256-" + std::string(43, 'A') + "='";
const std::string kStyleHash = "'sha256-" + std::string(43, 'B') + "='";
const std::string kDocumentScriptHash = "'sha256-" + std::string(43, 'C') + "='";

// Counts up from 1, so each nonce in a test is known in advance.
struct CountingNonces {
  // The last number handed out; 0 means that no nonce was drawn.
  std::uint64_t next = 0;
  NonceSource source() {
    // The function captures this object by pointer, so the counter must outlive every copy of the
    // source it returns.
    return [this] { return ++next; };
  }
};

// Returns a copy of the sources, since the parsed policy ends with this call. The "<absent>" entry
// tells a missing directive from one that is present with no sources.
Sources sources_of(const std::string& header, std::string_view directive) {
  ContentPolicy policy = ContentPolicy::parse(header);
  const ContentPolicy::Directive* found = policy.find(directive);
  return found ? found->sources : Sources{"<absent>"};
}

TEST(ContentPolicyTest, ConfiguredPolicyHasFourDirectivesInOrder) {
  EXPECT_EQ(configured_policy(),
            "default-src 'self'; connect-src 'self' " + std::string(identity::kDefaultServiceOrigin) +
                " http://localhost:3000 http://127.0.0.1:3000 https:; style-src 'self' 'unsafe-inline'; "
                "script-src 'self'");

  ContentPolicy policy = ContentPolicy::parse(configured_policy());
  // Stops the test on a wrong count, because the loop below indexes four entries.
  ASSERT_EQ(policy.directives().size(), 4u);
  const char* names[] = {"default-src", "connect-src", "style-src", "script-src"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(policy.directives()[i].name, names[i]);
  EXPECT_EQ(policy.to_string(), configured_policy());
}

TEST(ContentPolicyTest, ParsesLooseTextAndKeepsTheFirstOfRepeatedDirectives) {
  // Covers runs of spaces, a tab as separator, empty directives from ";;" and the trailing "; ", a
  // second script-src that is dropped, and a directive with no sources.
  ContentPolicy policy =
      ContentPolicy::parse("  img-src  data:\t'self' ;; script-src a ;script-src b;upgrade-insecure-requests; ");
  EXPECT_EQ(policy.to_string(), "img-src data: 'self'; script-src a; upgrade-insecure-requests");
  EXPECT_EQ(ContentPolicy::parse("").to_string(), "");
}

TEST(ContentPolicyTest, WithoutPlaceholdersOnlyTheHashesAreAddedAndNoNonceIsDrawn) {
  CountingNonces nonces;
  // Kept apart because the call below may change its document argument.
  const std::string original = "<!doctype html><script type=module src=/assets/a.js></script>";
  std::string document = original;
  PolicyHash global[] = {{SourceKind::script, kScriptHash}};

  std::string header = apply_content_policy(configured_policy(), document, global, {}, nonces.source());

  EXPECT_EQ(document, original);
  EXPECT_EQ(nonces.next, 0u);
  ContentPolicy configured = ContentPolicy::parse(configured_policy());
  ContentPolicy applied = ContentPolicy::parse(header);
  ASSERT_EQ(applied.directives().size(), 4u);
  for (const char* unchanged : {"default-src", "connect-src", "style-src"}) {
    EXPECT_EQ(applied.find(unchanged)->sources, configured.find(unchanged)->sources) << unchanged;
  }
  EXPECT_EQ(sources_of(header, "script-src"), (Sources{"'self'", kScriptHash}));
}

TEST(ContentPolicyTest, EachPlaceholderGetsItsOwnNonceFollowedByTheHashesOfItsKind) {
  CountingNonces nonces;
  std::string document = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) +
                         "\"></script><style nonce=\"" + std::string(kStyleNoncePlaceholder) +
                         "\"></style><script nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"></script>";
  PolicyHash global[] = {{SourceKind::script, kScriptHash}, {SourceKind::style, kStyleHash}};
  PolicyHash own[] = {{SourceKind::script, kDocumentScriptHash}};

  std::string header = apply_content_policy(configured_policy(), document, global, own, nonces.source());

  // The script placeholders take 1 and 2 before the style placeholder takes 3, so the numbers read
  // 1, 3, 2 in document order.
  EXPECT_EQ(document, "<script nonce=\"1\"></script><style nonce=\"3\"></style><script nonce=\"2\"></script>");
  EXPECT_EQ(sources_of(header, "script-src"),
            (Sources{"'self'", "'nonce-1'", "'nonce-2'", kScriptHash, kDocumentScriptHash}));
  // The configured 'unsafe-inline' stays in place, and the additions follow it.
  EXPECT_EQ(sources_of(header, "style-src"), (Sources{"'self'", "'unsafe-inline'", "'nonce-3'", kStyleHash}));
  EXPECT_EQ(sources_of(header, "default-src"), (Sources{"'self'"}));
}

TEST(ContentPolicyTest, NoncesAreFullUnsigned64BitDecimals) {
  std::string document(kScriptNoncePlaceholder);
  // The largest 64-bit value would come out as -1 if it were formatted as a signed number.
  std::string header = apply_content_policy("script-src 'self'", document, {}, {},
                                            [] { return std::numeric_limits<std::uint64_t>::max(); });
  EXPECT_EQ(document, "18446744073709551615");
  EXPECT_EQ(header, "script-src 'self' 'nonce-18446744073709551615'");
}

TEST(ContentPolicyTest, AddsAMissingDirectiveAndSelfWhereItLacks) {
  CountingNonces nonces;
  std::string document = "<p>" + std::string(kStyleNoncePlaceholder);
  PolicyHash global[] = {{SourceKind::script, kScriptHash}};

  std::string header =
      apply_content_policy("default-src 'self'; script-src https://cdn.example", document, global, {}, nonces.source());

  // 'self' is appended after the source already there, not put in front of it.
  EXPECT_EQ(sources_of(header, "script-src"), (Sources{"https://cdn.example", "'self'", kScriptHash}));
  // The absent style-src is created from 'self' and its nonce; it copies nothing from default-src.
  EXPECT_EQ(sources_of(header, "style-src"), (Sources{"'self'", "'nonce-1'"}));
}

TEST(ContentPolicyTest, LeavesDirectivesWithNothingToAddAlone) {
  CountingNonces nonces;
  std::string document = "<p>plain</p>";
  // With no nonce and no hash, neither script-src nor style-src is created, so 'none' keeps
  // governing both.
  EXPECT_EQ(apply_content_policy("default-src 'none'", document, {}, {}, nonces.source()), "default-src 'none'");
}

}  // namespace
}  // namespace nuvra
