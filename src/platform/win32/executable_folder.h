// Where the running executable lives: it picks the identity of the toasts.
#pragma once

#include <functional>
#include <string>

#include "core/result.h"

namespace nuvra {

// The folder as the file system finally names it: links resolved, each name
// in its stored letter case, no trailing separator, in UTF-8. Fails with the
// system's error text.
Result<std::string> find_executable_folder();

using ExecutableFolderLookup = std::function<Result<std::string>()>;

}  // namespace nuvra
