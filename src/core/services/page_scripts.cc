#include "core/services/page_scripts.h"

#include <nlohmann/json.hpp>

namespace nuvra {
namespace {

constexpr std::string_view kBridgeTemplate = R"JS(// Call-channel bridge: the page's only way to the host. It runs before any
// page script, keeps the per-launch key to itself and hands every answer back
// as a resolved value or a rejected error text.
(() => {
  'use strict';
  const key = __NUVRA_KEY__;
  const channel = window.webkit.messageHandlers.nuvra;
  const post = channel.postMessage.bind(channel);
  // Taken now, before any page script could replace them and see the key.
  const { stringify, parse } = JSON;
  const { hasOwn } = Object;
  const handlers = new Map();
  let nextHandler = 1;

  const invoke = (service, operation, args = {}) =>
    post(stringify({ key, service, operation, args })).then((text) => {
      const answer = parse(text);
      if (hasOwn(answer, 'error')) throw answer.error;
      return answer.ok;
    });

  const listen = async (event, handler) => {
    const id = nextHandler++;
    handlers.set(id, handler);
    let eventId;
    try {
      eventId = await invoke('event', 'listen', { event, handler: id });
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return async () => {
      handlers.delete(id);
      await invoke('event', 'unlisten', { event, eventId });
    };
  };

  const deliver = (deliveryKey, ids, payload) => {
    if (deliveryKey !== key) return;
    for (const id of ids) {
      const handler = handlers.get(id);
      if (handler) {
        try {
          handler(payload);
        } catch (error) {
          console.error(error);
        }
      }
    }
  };

  Object.defineProperty(window, '__NUVRA__', { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__NUVRA_DELIVER__', { value: deliver });
})();
)JS";

std::string quoted(std::string_view text) { return nlohmann::json(text).dump(); }

}  // namespace

std::string bridge_script(std::string_view key) {
  std::string script(kBridgeTemplate);
  constexpr std::string_view marker = "__NUVRA_KEY__";
  script.replace(script.find(marker), marker.size(), quoted(key));
  return script;
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  return "Object.defineProperty(window, '__NUVRA_METADATA__', { value: Object.freeze({ "
         "currentWindow: Object.freeze({ label: " + quoted(window_label) + " }), "
         "currentWebview: Object.freeze({ label: " + quoted(webview_label) +
         ", windowLabel: " + quoted(window_label) + " }) }) });";
}

std::string event_delivery_script(std::string_view key, std::string_view handler_ids_json,
                                  std::string_view payload_json) {
  return "window.__NUVRA_DELIVER__(" + quoted(key) + ", " + std::string(handler_ids_json) + ", " +
         std::string(payload_json) + ");";
}

}  // namespace nuvra
