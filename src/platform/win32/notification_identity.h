// Which application identity a notification is raised under.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/executable_folder.h"

namespace nuvra {

// Windows shows a toast only for an identity that a Start menu shortcut
// registers. A development build has none, so it borrows Windows PowerShell's.
inline constexpr std::string_view kDevelopmentNotificationIdentity =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

inline constexpr char kNativePathSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

// The identity for an executable in `executable_folder` (no trailing
// separator): the development identity when the folder's path ends, exactly
// and with the same letter case, with the build tree's debug or release output
// folder ("build" then "debug" or "release", joined by `separator`); the
// application identifier for any other folder.
std::string_view notification_identity(std::string_view executable_folder, char separator = kNativePathSeparator);

// The program's notification identity, taken from the executable's folder
// once: at start-up, before an update of the installed program can move the
// file away, or at the first later try that finds the folder.
class ProgramIdentity {
 public:
  explicit ProgramIdentity(ExecutableFolderLookup find_folder) : find_folder_(std::move(find_folder)) {}

  // Any thread. The identity, found now unless it was before; the system's
  // error text as the failure while the folder cannot be found.
  Result<std::string> find();

 private:
  std::mutex mutex_;
  ExecutableFolderLookup find_folder_;
  std::optional<std::string> identity_;
};

}  // namespace nuvra
