#include "core/hosting/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace nuvra {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto found = std::ranges::find(entries_, key, &AssetEntry::key);
  return found == entries_.end() ? nullptr : &*found;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // The stream does not record its decoded size: grow the output as needed,
  // starting from a guess near typical text compression ratios.
  std::string out(std::max<std::size_t>(entry.size * 4, 1024), '\0');
  std::size_t written = 0;
  const std::uint8_t* next_in = entry.data;
  std::size_t available_in = entry.size;
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    std::size_t available_out = out.size() - written;
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // trailing bytes after the stream
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated stream
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace nuvra
