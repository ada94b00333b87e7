// The per-user folders Windows names for application data, joined with the
// application identifier: the roaming one holds the settings file, the local
// one the web view's profile (caches have no business roaming).
#pragma once

#include "core/platform/app_data_folder.h"

namespace nuvra {

enum class KnownDataFolder { roaming, local };

class KnownAppDataFolder final : public AppDataFolder {
 public:
  explicit KnownAppDataFolder(KnownDataFolder which) : which_(which) {}

  // Asks the shell at every call, as the folder is needed only when a store
  // or the web view is opened.
  std::optional<std::filesystem::path> locate() const override;

 private:
  KnownDataFolder which_;
};

}  // namespace nuvra
