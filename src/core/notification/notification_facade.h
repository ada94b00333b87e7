// The notification facade: the page script that puts a `Notification` of the
// Web Notifications shape in the page, backed by the "notification" service.
#pragma once

#include <string>

namespace nuvra {

// The facade, ready to run in the page after the bridge.
// `check_permission_locally`: the facade's initial permission check answers
// without a host call, so `Notification.permission` reads "denied" once the
// script's microtasks have run, until the page requests permission. Otherwise
// the check asks the host's `is_permission_granted`.
std::string notification_facade_script(bool check_permission_locally);

}  // namespace nuvra
