// The order in which host services come up, shared by the program and its tests.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/channel/call_channel.h"
#include "core/host_service.h"
#include "core/result.h"

namespace nuvra {

// Adds the built-in services to `channel` in the order given, then brings up
// the registered ones in registration order, each added once it is up. Stops
// at the first that fails, with the fatal start-up message as the failure,
// "failed to initialize plugin `<id>`: <error>"; later ones are left alone.
Result<void> bring_up_services(CallChannel& channel, std::span<HostService* const> built_in,
                               std::span<HostService* const> registered);

// The page scripts of `services`, in their order; services without one add nothing.
std::vector<std::string> collect_page_scripts(std::span<HostService* const> services);

}  // namespace nuvra
