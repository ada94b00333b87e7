#include "core/settings/json_format.h"

namespace nuvra {

std::string to_file_text(const Json& value) {
  // nlohmann's indented form is exactly the file's layout; ensure_ascii off
  // keeps non-ASCII characters unescaped.
  constexpr int kIndent = 2;
  constexpr bool kEnsureAscii = false;
  return value.dump(kIndent, ' ', kEnsureAscii, Json::error_handler_t::replace);
}

std::optional<Json> object_from_file_text(std::string_view text) {
  constexpr bool kAllowExceptions = false;
  Json parsed = Json::parse(text, nullptr, kAllowExceptions);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

}  // namespace nuvra
