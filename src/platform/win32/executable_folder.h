// Where the running executable lives: it picks the identity of the toasts.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nuvra {

struct ExecutableFolder {
  // The folder as the file system finally names it: links resolved, each
  // name in its stored letter case, no trailing separator. Empty on failure.
  std::optional<std::string> path;
  // The system's error text when `path` is empty.
  std::string error;
};

using ExecutableFolderLookup = std::function<ExecutableFolder()>;

ExecutableFolder find_executable_folder();

}  // namespace nuvra
