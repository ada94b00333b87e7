// JSON that comes from outside the host (page calls, the settings file), read
// with its nesting bounded: copying, comparing and writing a JSON value recurse
// once per level, so an unbounded depth would let a peer crash the host.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/host_service.h"

namespace nuvra {

// Far deeper than any settings value or call the page makes.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether no array or object in `text` is nested more than `limit` levels
// deep. Scans the text once without building anything; the text need not be
// valid JSON.
bool nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Why a text gave no value.
enum class JsonRefusal { too_deep, malformed };

// The value `text` holds, or nothing when it is not valid JSON in UTF-8 or is
// nested deeper than `kMaxJsonDepth`; then `refusal`, when given, says which.
std::optional<Json> parse_bounded_json(std::string_view text, JsonRefusal* refusal = nullptr);

}  // namespace nuvra
