// The application data folder by the XDG base directory rules:
// $XDG_DATA_HOME, or ~/.local/share, joined with the application identifier.
#pragma once

#include <optional>
#include <string_view>

#include "core/platform/app_data_folder.h"

namespace nuvra {

class XdgDataFolder final : public AppDataFolder {
 public:
  // Reads the environment and, without $HOME, the user database at every
  // call, as the folder is needed only when a store is opened.
  std::optional<std::filesystem::path> locate() const override;
};

// The folder from the values of XDG_DATA_HOME and of the home folder (each
// nothing when unset). Relative values are ignored, as the rules require.
std::optional<std::filesystem::path> xdg_app_data_folder(std::optional<std::string_view> data_home,
                                                         std::optional<std::string_view> home);

}  // namespace nuvra
