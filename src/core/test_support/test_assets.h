// Test helper: an asset table built at run time from plain file contents.
#pragma once

#include <brotli/encode.h>

#include <list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hosting/asset_table.h"

namespace nuvra::test_support {

inline std::string brotli_compress(std::string_view content) {
  std::string out(BrotliEncoderMaxCompressedSize(content.size()), '\0');
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                  reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                  reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(ok ? size : 0);
  return out;
}

// Owns the keys and compressed data its entries point into.
class TestAssets {
 public:
  TestAssets(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    for (auto [key, content] : files) add_stored(key, brotli_compress(content));
  }
  TestAssets(const TestAssets&) = delete;
  TestAssets& operator=(const TestAssets&) = delete;

  // Adds an entry whose data is taken as is (for broken streams).
  void add_stored(std::string_view key, std::string data) {
    const auto& [stored_key, stored_data] = stored_.emplace_back(std::string(key), std::move(data));
    entries_.push_back({stored_key, reinterpret_cast<const unsigned char*>(stored_data.data()), stored_data.size()});
  }

  AssetTable table() const { return AssetTable(entries_); }
  const std::vector<AssetEntry>& entries() const { return entries_; }

 private:
  std::list<std::pair<std::string, std::string>> stored_;  // stable addresses
  std::vector<AssetEntry> entries_;
};

}  // namespace nuvra::test_support
