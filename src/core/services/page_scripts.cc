/*
 * Builds script text by joining fixed JavaScript with values serialised as JSON, so quotes,
 * backslashes and line breaks in a value stay inside its literal.
 */
#include "core/services/page_scripts.h"

#include <nlohmann/json.hpp>

namespace nuvra {

// dump() with its defaults throws on text that is not UTF-8, unlike the payload in
// event_delivery_script.
std::string quoted_script_text(std::string_view text) { return nlohmann::json(text).dump(); }

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  return "Object.defineProperty(window, '__NUVRA_METADATA__', { value: Object.freeze({ "
         "currentWindow: Object.freeze({ label: " +
         quoted_script_text(window_label) +
         " }), "
         "currentWebview: Object.freeze({ label: " +
         quoted_script_text(webview_label) + ", windowLabel: " + quoted_script_text(window_label) + " }) }) });";
}

std::string event_delivery_script(std::string_view key, const std::vector<std::int64_t>& handler_ids,
                                  const Json& payload) {
  // Key "k", handler 7 and payload {"n": 2} give window.__NUVRA_DELIVER__("k", [7], {"n":2}); with
  // -1 keeping the payload on one line.
  return "window.__NUVRA_DELIVER__(" + quoted_script_text(key) + ", " + Json(handler_ids).dump() + ", " +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

}  // namespace nuvra
