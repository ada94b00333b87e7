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
  const { hasOwn, keys } = Object;
  const { isArray } = Array;
  const callOn = Function.prototype.call;
  const isWellFormed = callOn.bind(String.prototype.isWellFormed);
  const toWellFormed = callOn.bind(String.prototype.toWellFormed);
  const handlers = new Map();
  let nextHandler = 1;

  // The host reads UTF-8, which cannot hold a lone UTF-16 surrogate: each one,
  // in a value or a member name, becomes U+FFFD rather than failing the call.
  const wellFormed = (name, value) => {
    if (typeof value === 'string') return toWellFormed(value);
    if (value === null || typeof value !== 'object' || isArray(value)) return value;
    const names = keys(value);
    let clean = true;
    for (let i = 0; i < names.length; i += 1) clean = clean && isWellFormed(names[i]);
    if (clean) return value;
    // No prototype: a member named "__proto__" stays a plain member.
    const copy = { __proto__: null };
    for (let i = 0; i < names.length; i += 1) copy[toWellFormed(names[i])] = value[names[i]];
    return copy;
  };

  const invoke = (service, operation, args = {}) =>
    post(stringify({ key, service, operation, args }, wellFormed)).then((text) => {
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
