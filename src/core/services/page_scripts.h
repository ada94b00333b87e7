// The scripts the host runs in the page at every load, before the page's own.
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// The call-channel bridge. `key` is the per-launch secret every call carries;
// only this script holds it. Exposes window.__NUVRA__ {invoke, listen}.
std::string bridge_script(std::string_view key);

// The labels of the page's window and web view, as window.__NUVRA_METADATA__.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);

// The script that hands host events to the listeners the page registered.
std::string event_delivery_script(std::string_view key, std::string_view handler_ids_json,
                                  std::string_view payload_json);

}  // namespace nuvra
