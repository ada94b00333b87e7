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

}  // namespace nuvra::test_support
