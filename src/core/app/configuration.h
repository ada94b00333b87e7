// The host's fixed configuration that is not the identity or the window
// definition: where the page is served from and how it is entered, and the
// settings file it opens.
#pragma once

#include <string_view>

namespace nuvra::page_origin {

// A custom scheme that the engine registers as secure and CORS-enabled, so the
// page is a secure context without any network name (WebKitGTK).
inline constexpr std::string_view kCustomScheme = "nuvra://localhost";

// An http origin under the reserved name localhost, answered by intercepting
// the web view's requests, so no socket is opened (WebView2).
inline constexpr std::string_view kLocalhostHttp = "http://nuvra.localhost";

}  // namespace nuvra::page_origin

namespace nuvra::page_settings {

// The page's settings file, by the name the page opens it with; the host opens
// it ahead of the page.
inline constexpr std::string_view kStoreFile = "settings.json";

}  // namespace nuvra::page_settings
