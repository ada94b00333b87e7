/*
 * Answers fixed identity constants at once, within the call, and ignores the arguments.
 */
#include "core/services/app_service.h"

#include "core/identity.h"

namespace nuvra {

bool AppService::implements(std::string_view operation) const {
  return operation == "name" || operation == "version" || operation == "identifier";
}

void AppService::call(std::string_view operation, const Json&, Reply reply) {
  if (operation == "name") return reply(CallResult::ok(identity::kProductName));
  if (operation == "version") return reply(CallResult::ok(identity::kVersion));
  // Reached for every operation but the two above, so callers must have asked implements first.
  reply(CallResult::ok(identity::kIdentifier));
}

}  // namespace nuvra
