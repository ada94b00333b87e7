/*
 * Asks the shell for the roaming or the local application data folder and appends the application
 * identifier. The shell allocates the string, so it is copied into a path and then freed.
 */
#include "platform/win32/known_folder.h"

#include <windows.h>
#include <shlobj.h>

#include "core/identity.h"

namespace nuvra {

std::optional<std::filesystem::path> KnownAppDataFolder::locate() const {
  const KNOWNFOLDERID& id = which_ == KnownDataFolder::roaming ? FOLDERID_RoamingAppData : FOLDERID_LocalAppData;
  wchar_t* folder = nullptr;
  // KF_FLAG_DONT_VERIFY: the folder need not exist yet, and is never created here.
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  // An empty folder would leave a path relative to the working directory.
  if (SUCCEEDED(result) && folder && *folder) {
    path = std::filesystem::path(folder) /
           std::filesystem::path(std::u8string(identity::kIdentifier.begin(), identity::kIdentifier.end()));
  }
  // Freed after a failure as well; null is accepted.
  CoTaskMemFree(folder);
  return path;
}

}  // namespace nuvra
