// The executable's folder on Linux, from the kernel's link to the running file.
#include <filesystem>
#include <system_error>

#include "core/platform/executable_folder.h"

namespace nuvra {

ExecutableFolder find_executable_folder() {
  std::error_code error;
  // Resolves every link; fails once the file has been deleted or replaced.
  const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {std::nullopt, error.message()};
  return {executable.parent_path().string(), {}};
}

}  // namespace nuvra
