// The scripts the host runs in the page at every load, before the page's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_service.h"

namespace nuvra {

// The call-channel bridge. `key` is the per-launch secret every call carries;
// only this script holds it. `transport` is the backend's JavaScript function
// `(receive) => post`: it starts the channel to the host, hands each answer
// text to `receive`, and returns the function that posts one message text.
// Exposes window.__NUVRA__ {invoke, listen}.
std::string bridge_script(std::string_view key, std::string_view transport);

// `text` as a JavaScript string literal.
std::string quoted_script_text(std::string_view text);

// The labels of the page's window and web view, as window.__NUVRA_METADATA__.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);

// The script that hands host events to the listeners the page registered.
// Text in the payload that is not UTF-8 is repaired rather than aborting.
std::string event_delivery_script(std::string_view key, const std::vector<std::int64_t>& handler_ids,
                                  const Json& payload);

}  // namespace nuvra
