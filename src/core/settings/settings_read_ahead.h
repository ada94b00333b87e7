// The page script that begins the page's first settings read at document
// start, before the page's own script has loaded.
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// The script, ready to run in the page after the bridge, for the store the
// page opens by `store_path`. It exposes window.__NUVRA_SETTINGS_AHEAD__():
// the first call answers the pending answers {opening, apiBaseUrl,
// extensionToken} of the store's load and two gets, later calls nothing.
std::string settings_read_ahead_script(std::string_view store_path);

}  // namespace nuvra
