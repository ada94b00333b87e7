/*
 * Fills the channel with host services in a fixed order and gathers the scripts they add to the
 * page.
 */
#include "core/app/service_startup.h"

namespace nuvra {

Result<void> bring_up_services(CallChannel& channel, std::span<HostService* const> built_in,
                               std::span<HostService* const> registered) {
  for (HostService* service : built_in) channel.add_service(*service);
  for (HostService* service : registered) {
    // Initialized before it is added, so the channel neither routes calls to a service that failed
    // nor shuts it down.
    if (const Result<void> up = service->initialize(); !up) {
      return Failure{"failed to initialize plugin `" + std::string(service->id()) + "`: " + up.error()};
    }
    channel.add_service(*service);
  }
  return {};
}

std::vector<std::string> collect_page_scripts(std::span<HostService* const> services) {
  std::vector<std::string> scripts;
  for (HostService* service : services) {
    if (auto script = service->page_script(); !script.empty()) scripts.push_back(std::move(script));
  }
  return scripts;
}

}  // namespace nuvra
