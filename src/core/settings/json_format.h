// The settings file's text: one JSON object, pretty-printed in a fixed form so
// that the same content always gives the same bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/host_service.h"

namespace nuvra {

// The file text of `value`: two-space indentation, "{}" and "[]" for empty
// containers, only the escapes JSON requires (control characters as \u00xx in
// lower-case hex), "/" and non-ASCII characters as they are in UTF-8, no
// byte-order mark and no line break after the last character. Invalid UTF-8
// in a string is written as U+FFFD rather than failing the whole write.
std::string to_file_text(const Json& value);

// A member of the file as JSON texts: its name's (quotes included) and its
// value's, the value indented as one level inside the file's object.
struct MemberText {
  std::string name;
  std::string value;
};

// The text `to_file_text` gives a member `name` holding `value`.
MemberText member_text(const std::string& name, const Json& value);

// The file text of an object with these members, in this order, laid out as
// `to_file_text` lays out an object; a member's text is taken as it stands.
std::string object_file_text(const std::vector<MemberText>& members);

// Whether `value` can be a member of a settings file that reads back: with
// the file's own object around it, it stays within the reader's nesting limit.
bool fits_in_settings_file(const Json& value);

// The object a settings file holds, as far as the JSON library can hold it
// (see `read_json_members`), or nothing when the text is not valid JSON in
// UTF-8, is nested too deeply to be handled safely, or its top level is not
// an object.
std::optional<Json> object_from_file_text(std::string_view text);

}  // namespace nuvra
