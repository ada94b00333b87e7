#include "core/settings/json_format.h"

#include "core/json/bounded_json.h"

namespace nuvra {

std::string to_file_text(const Json& value) {
  // nlohmann's indented form is exactly the file's layout; ensure_ascii off
  // keeps non-ASCII characters unescaped.
  constexpr int kIndent = 2;
  constexpr bool kEnsureAscii = false;
  return value.dump(kIndent, ' ', kEnsureAscii, Json::error_handler_t::replace);
}

std::optional<Json> object_from_file_text(std::string_view text) {
  std::optional<Json> parsed = parse_bounded_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace nuvra
