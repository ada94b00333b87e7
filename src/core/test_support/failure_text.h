// What a Result says went wrong, in a form GoogleTest compares and prints:
// nothing for a success.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace nuvra::test_support {

template <typename T>
std::optional<std::string> failure_text(const Result<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// What a file read answered, in the same form: the text, nothing for a
// missing file, or "failed: " and why.
inline std::optional<std::string> read_answer(const Result<std::optional<std::string>>& read) {
  if (!read) return "failed: " + read.error();
  return *read;
}

}  // namespace nuvra::test_support
