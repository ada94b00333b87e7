// The members of a JSON object read with their text as written, so that a
// member the program does not understand can be written back byte for byte.
// The JSON library cannot hold every valid JSON text (a lone surrogate in a
// string, a number beyond the range of a double), so each member is also
// offered as the value the library can hold, with what it cannot left out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_service.h"

namespace nuvra {

struct JsonMember {
  // The name as text; a lone surrogate in it stands as U+FFFD.
  std::string name;
  // The name's and the value's JSON text exactly as written (quotes included
  // for the name), without the white space around them.
  std::string name_text;
  std::string value_text;
  // What the library can hold of the value: a string with a lone surrogate
  // or a number beyond the range of a double is left out of the array or
  // object that holds it, and is null where it is the whole value.
  Json value;
  // Whether `value` is all the text says.
  bool whole = true;
};

// The members of the object `text` holds, in their order, or nothing when the
// text is not one valid JSON object (RFC 8259) in UTF-8 or is nested deeper
// than `kMaxJsonDepth`. A UTF-8 byte-order mark before it is allowed.
std::optional<std::vector<JsonMember>> read_json_members(std::string_view text);

}  // namespace nuvra
