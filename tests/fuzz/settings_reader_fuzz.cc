// Fuzz target: the settings file reader, and writing back what it accepted
// (the next save writes every member it read).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings/json_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto settings = nuvra::object_from_file_text(text)) {
    const std::string written = nuvra::to_file_text(*settings);
    // What was written reads back as the same object.
    const auto again = nuvra::object_from_file_text(written);
    if (!again || *again != *settings) __builtin_trap();
  }
  return 0;
}
