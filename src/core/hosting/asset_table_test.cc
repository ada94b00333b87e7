/*
 * Checks that the table finds an entry by its exact key only, and that decompress returns the
 * original bytes or nothing. TestAssets supplies the entries: content given with a key is expected
 * back unchanged, while add_stored places bytes that stand for broken streams.
 */
#include "core/hosting/asset_table.h"

#include <gtest/gtest.h>

#include "core/test_support/test_assets.h"

namespace nuvra {
namespace {

using test_support::brotli_compress;
using test_support::TestAssets;

TEST(AssetTableTest, FindsOnlyExactKeys) {
  TestAssets assets{{"/index.html", "<!doctype html>"}, {"/assets/app.js", "run()"}};
  AssetTable table = assets.table();

  const AssetEntry* script = table.find("/assets/app.js");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->key, "/assets/app.js");
  EXPECT_EQ(decompress(*script), "run()");

  for (std::string_view missing : {"index.html", "/index", "/index.html/", "/assets", "", "/INDEX.HTML"}) {
    EXPECT_EQ(table.find(missing), nullptr) << missing;
  }
}

TEST(AssetTableTest, DecompressesContentOfAnySize) {
  // The length is given because the content holds zero bytes, at which a plain literal would end.
  std::string binary("\x89PNG\0\0\x01\xff", 8);
  std::string random_like;
  // Unsigned arithmetic wraps, so the fixed seed gives the same hard-to-compress bytes on every
  // run.
  for (unsigned i = 0, x = 12345; i < 200'000; ++i, x = x * 1103515245 + 12345) {
    random_like += static_cast<char>(x >> 16);
  }
  // One megabyte of a single letter compresses to a few bytes, so the output
  // must grow many times over the first guess.
  const std::string contents[] = {"", "a", binary, std::string(1 << 20, 'a'), random_like};
  for (const std::string& content : contents) {
    TestAssets assets{{"/file", content}};
    EXPECT_EQ(decompress(assets.entries().front()), content) << "size " << content.size();
  }
}

TEST(AssetTableTest, RejectsBrokenStreams) {
  std::string valid = brotli_compress(std::string(5000, 'x') + "tail");
  TestAssets assets{};
  assets.add_stored("/truncated", valid.substr(0, valid.size() / 2));
  assets.add_stored("/garbage", "this is not brotli at all");
  // The stream itself is complete here; the bytes left over after it cause the refusal.
  assets.add_stored("/trailing", valid + "extra");
  assets.add_stored("/empty", "");
  for (const AssetEntry& entry : assets.entries()) {
    EXPECT_EQ(decompress(entry), std::nullopt) << entry.key;
  }
}

}  // namespace
}  // namespace nuvra
