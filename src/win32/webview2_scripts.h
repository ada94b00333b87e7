// The script texts the WebView2 page view gives its engine. Plain text only,
// so the headless-Chromium tests of the Windows page run the very same texts.
#pragma once

#include <string>
#include <string_view>

#include "core/services/page_scripts.h"

namespace nuvra::win32 {

// WebView2 posts the page's messages to the host as web messages and takes the
// host's answers back as web messages of their own; the bridge matches each
// answer to its call by id.
inline constexpr std::string_view kWebView2Transport =
    "(receive) => { const channel = window.chrome.webview; "
    "channel.addEventListener('message', (event) => { "
    "if (typeof event.data === 'string') receive(event.data); }); "
    "const post = channel.postMessage.bind(channel); "
    "return (text) => { post(text); }; }";

// WebView2 runs start-up scripts in every frame of every document: `script`
// wrapped to run only in the top frame of a document at `origin`.
inline std::string only_in_own_top_frame(std::string_view origin, std::string_view script) {
  return "if (window === window.top && window.location.origin === " + quoted_script_text(origin) + ") {\n" +
         std::string(script) + "\n}\n";
}

}  // namespace nuvra::win32
