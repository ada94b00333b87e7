#include "core/settings/json_format.h"

#include <utility>
#include <vector>

#include "core/json/bounded_json.h"

namespace nuvra {

std::string to_file_text(const Json& value) {
  // nlohmann's indented form is exactly the file's layout; ensure_ascii off
  // keeps non-ASCII characters unescaped.
  constexpr int kIndent = 2;
  constexpr bool kEnsureAscii = false;
  return value.dump(kIndent, ' ', kEnsureAscii, Json::error_handler_t::replace);
}

bool fits_in_settings_file(const Json& value) {
  // Without recursion: the value may come from anywhere.
  std::vector<std::pair<const Json*, std::size_t>> pending = {{&value, 1}};
  while (!pending.empty()) {
    const auto [next, depth] = pending.back();
    pending.pop_back();
    if (!next->is_structured()) continue;
    // One level for this container, one for the file's object around it all.
    if (depth + 1 > kMaxJsonDepth) return false;
    for (const Json& child : *next) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

std::optional<Json> object_from_file_text(std::string_view text) {
  Result<Json> parsed = parse_bounded_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace nuvra
