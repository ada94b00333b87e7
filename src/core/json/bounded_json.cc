#include "core/json/bounded_json.h"

namespace nuvra {

bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

Result<Json> parse_bounded_json(std::string_view text) {
  if (!nesting_within(text)) return Failure{std::string(kJsonTooDeep)};
  // nlohmann's parser keeps its own stack, so parsing itself is safe at any
  // depth; the bound protects what is done with the value afterwards.
  constexpr bool kAllowExceptions = false;
  Json parsed = Json::parse(text, nullptr, kAllowExceptions);
  if (parsed.is_discarded()) return Failure{std::string(kJsonMalformed)};
  return parsed;
}

}  // namespace nuvra
