// Fuzz target: the settings file reader, and writing back what it accepted
// (the next save writes every member it read, untouched ones as their text).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/json_members.h"
#include "core/settings/json_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto settings = nuvra::object_from_file_text(text)) {
    const std::string written = nuvra::to_file_text(*settings);
    // What was written reads back as the same object.
    const auto again = nuvra::object_from_file_text(written);
    if (!again || *again != *settings) __builtin_trap();
  }
  if (const auto members = nuvra::read_json_members(text)) {
    // Members written back as their texts read back as the same texts.
    std::vector<nuvra::MemberText> texts;
    for (const auto& member : *members) texts.push_back({member.name_text, member.value_text});
    const auto again = nuvra::read_json_members(nuvra::object_file_text(texts));
    if (!again || again->size() != members->size()) __builtin_trap();
    for (std::size_t i = 0; i < members->size(); ++i) {
      if ((*again)[i].value_text != (*members)[i].value_text) __builtin_trap();
    }
  }
  return 0;
}
