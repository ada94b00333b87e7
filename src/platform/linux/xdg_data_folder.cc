/*
 * Finds the application's data folder from two environment variables and the user database. locate
 * gathers the values, and xdg_app_data_folder chooses between them without reading the environment
 * itself, so the choice can be checked with plain values. Nothing is created or looked up on disk
 * here.
 */
#include "platform/linux/xdg_data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/identity.h"

namespace nuvra {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// The home folder the user database names, for a process started without $HOME.
std::optional<std::string> home_from_user_database() {
  // sysconf answers -1 when the system states no limit, hence the fallback size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives a return of 0 with found left null, so both are checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir) {
    return std::nullopt;
  }
  // pw_dir points into buffer, so the text is copied before buffer goes.
  return std::string(found->pw_dir);
}

bool usable(std::optional<std::string_view> folder) { return folder && !folder->empty() && folder->front() == '/'; }

}  // namespace

std::optional<std::filesystem::path> xdg_app_data_folder(std::optional<std::string_view> data_home,
                                                         std::optional<std::string_view> home) {
  std::filesystem::path base;
  if (usable(data_home)) {
    base = *data_home;
  } else if (usable(home)) {
    base = std::filesystem::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / identity::kIdentifier;
}

std::optional<std::filesystem::path> XdgDataFolder::locate() const {
  std::optional<std::string_view> home = variable("HOME");
  // Declared out here because home may become a view of it, read until the return.
  std::optional<std::string> database_home;
  if (!usable(home)) {
    database_home = home_from_user_database();
    if (database_home) home = *database_home;
  }
  return xdg_app_data_folder(variable("XDG_DATA_HOME"), home);
}

}  // namespace nuvra
