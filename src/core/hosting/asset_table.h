// The page's files, carried inside the program as Brotli-compressed content.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvra {

// One embedded file. `key` is its path below the page build folder with a
// leading "/" ("/index.html"); `data` holds `size` bytes of Brotli stream.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

// The table the build generates from the page build folder. Defined by the
// generated asset source, not by the core.
std::span<const AssetEntry> built_assets();

// Read-only lookup over a table of entries that outlive it.
class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The entry stored under exactly `key`, or nullptr.
  const AssetEntry* find(std::string_view key) const;

 private:
  // A handful of entries: a scan beats any index.
  std::span<const AssetEntry> entries_;
};

// The entry's original content, or nullopt when its data is not one complete,
// valid Brotli stream.
std::optional<std::string> decompress(const AssetEntry& entry);

}  // namespace nuvra
