// Where a store named by the page lives. The page may only name files inside
// the application data folder: its input must not choose where the host writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nuvra {

struct StorePath {
  // The file inside the application data folder, when the name is allowed.
  std::optional<std::filesystem::path> file;
  // Why the name was refused, otherwise.
  std::string refusal;
};

// Resolves the UTF-8 store name `name` against `data_folder`, following the
// links that exist. Refused are absolute names, names that use "..", names
// that do not end in a file, and names that lead out of the folder through a
// link.
StorePath resolve_store_path(const std::filesystem::path& data_folder, std::string_view name);

}  // namespace nuvra
