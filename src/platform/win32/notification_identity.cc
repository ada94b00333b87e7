/*
 * Chooses the identity by how the folder's path ends, and ProgramIdentity keeps the first choice
 * it can make. Only a folder that was found is remembered: after a failed lookup identity_ stays
 * empty and the next find asks again.
 */
#include "platform/win32/notification_identity.h"

#include <string>

#include "core/identity.h"

namespace nuvra {

namespace {

bool is_development_output_folder(std::string_view folder, char separator) {
  for (const std::string_view configuration : {"debug", "release"}) {
    const std::string output_folder = std::string("build") + separator + std::string(configuration);
    if (folder.ends_with(output_folder)) return true;
  }
  return false;
}

}  // namespace

std::string_view notification_identity(std::string_view executable_folder, char separator) {
  return is_development_output_folder(executable_folder, separator) ? kDevelopmentNotificationIdentity
                                                                    : identity::kIdentifier;
}

Result<std::string> ProgramIdentity::find() {
  // Held during the lookup too, so that simultaneous first calls do not each ask for the folder.
  std::lock_guard lock(mutex_);
  if (!identity_) {
    const Result<std::string> folder = find_folder_();
    if (!folder) return Failure{folder.error()};
    identity_ = std::string(notification_identity(*folder));
  }
  return *identity_;
}

}  // namespace nuvra
