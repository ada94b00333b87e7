// JSON that comes from outside the host (page calls, the settings file), read
// with its nesting bounded: copying, comparing and writing a JSON value recurse
// once per level, so an unbounded depth would let a peer crash the host.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/host_service.h"
#include "core/result.h"

namespace nuvra {

// Far deeper than any settings value or call the page makes.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Whether no array or object in `text` is nested more than `limit` levels
// deep. Scans the text once without building anything; the text need not be
// valid JSON.
bool nesting_within(std::string_view text, std::size_t limit = kMaxJsonDepth);

// Why a text gave no value: the failure texts of `parse_bounded_json`.
inline constexpr std::string_view kJsonTooDeep = "nested too deeply";
inline constexpr std::string_view kJsonMalformed = "not valid JSON";

// The value `text` holds; a failure when it is not valid JSON in UTF-8 or is
// nested deeper than `kMaxJsonDepth`.
Result<Json> parse_bounded_json(std::string_view text);

}  // namespace nuvra
