// Where a store named by the page lives. The page may only name files inside
// the application data folder: its input must not choose where the host writes.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace nuvra {

// The program's own settings file, at the top of the data folder.
inline constexpr std::string_view kSettingsFileName = "settings.json";

// Resolves the UTF-8 store name `name` against `data_folder` to the file
// inside the folder, following the links that exist; or says why the name is
// refused. Refused are absolute names, names that use "..", names that do not
// end in a file, and names that lead out of the folder through a link. The
// one exception is a link the user made at the settings file's own name (into
// a dotfiles folder, say): it stays as the path, and reads and writes go
// through it wherever it leads.
Result<std::filesystem::path> resolve_store_path(const std::filesystem::path& data_folder, std::string_view name);

}  // namespace nuvra
