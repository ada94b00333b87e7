#include "core/settings/store_path.h"

#include <algorithm>

namespace nuvra {
namespace {

Failure refused(const std::string& why, std::string_view name) {
  return {"store path " + why + ": \"" + std::string(name) + "\""};
}

}  // namespace

Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& data_folder, std::string_view name) {
  if (name.empty()) return refused("must not be empty", name);
  if (name.find('\0') != std::string_view::npos) return refused("must not contain NUL", name);

  const std::filesystem::path relative(std::u8string(name.begin(), name.end()));
  // A root name alone ("C:settings.json") is as much outside as a full path.
  if (relative.has_root_name() || relative.has_root_directory()) {
    return refused("must be relative to the application data folder", name);
  }
  // Refused even where ".." would come back inside: through a linked folder
  // it may not.
  if (std::ranges::any_of(relative, [](const auto& part) { return part == ".."; })) {
    return refused("must stay inside the application data folder", name);
  }
  const std::filesystem::path normal = relative.lexically_normal();
  if (!normal.has_filename() || normal.filename() == ".") return refused("must name a file", name);

  // Links that are already there are followed as every later read and write
  // would follow them, so one that leads out of the folder is refused too.
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(data_folder, error);
  if (error) return refused("cannot be resolved (" + error.message() + ")", name);
  if (normal == std::filesystem::path(kSettingsFileName)) {
    std::error_code missing;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder / normal, missing))) return folder / normal;
  }
  std::filesystem::path file = std::filesystem::weakly_canonical(folder / normal, error);
  // A link to a file that does not exist yet is left unresolved above, but a
  // write through it would create that file.
  std::error_code missing;  // a file that is not there yet is no link
  if (!error && std::filesystem::is_symlink(std::filesystem::symlink_status(file, missing))) {
    const std::filesystem::path target = std::filesystem::read_symlink(file, error);
    if (!error) file = std::filesystem::weakly_canonical(file.parent_path() / target, error);
  }
  if (error) return refused("cannot be resolved (" + error.message() + ")", name);
  const std::filesystem::path inside = file.lexically_relative(folder);
  if (inside.empty() || *inside.begin() == ".." || inside == ".") {
    return refused("must stay inside the application data folder", name);
  }
  return file;
}

}  // namespace nuvra
