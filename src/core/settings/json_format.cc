#include "core/settings/json_format.h"

#include <utility>
#include <vector>

#include "core/json/bounded_json.h"
#include "core/json/json_members.h"

namespace nuvra {

std::string to_file_text(const Json& value) {
  // nlohmann's indented form is exactly the file's layout; ensure_ascii off
  // keeps non-ASCII characters unescaped.
  constexpr int kIndent = 2;
  constexpr bool kEnsureAscii = false;
  return value.dump(kIndent, ' ', kEnsureAscii, Json::error_handler_t::replace);
}

MemberText member_text(const std::string& name, const Json& value) {
  // Every line after the first moves one level in; a line break can only
  // stand between tokens, as strings hold theirs escaped.
  std::string text;
  for (const char c : to_file_text(value)) {
    text += c;
    if (c == '\n') text += "  ";
  }
  return {to_file_text(Json(name)), std::move(text)};
}

std::string object_file_text(const std::vector<MemberText>& members) {
  if (members.empty()) return "{}";
  std::string text = "{";
  for (const MemberText& member : members) {
    text += text.size() == 1 ? "\n  " : ",\n  ";
    text += member.name;
    text += ": ";
    text += member.value;
  }
  return text + "\n}";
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
  std::optional<std::vector<JsonMember>> members = read_json_members(text);
  if (!members) return std::nullopt;
  Json object = Json::object();
  for (JsonMember& member : *members) object[member.name] = std::move(member.value);
  return object;
}

}  // namespace nuvra
