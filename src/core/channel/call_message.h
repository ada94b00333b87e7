// One host call as the page's bridge posts it: the JSON text
// {"key": ..., "service": ..., "operation": ..., "args": {...}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/host_service.h"

namespace nuvra {

struct CallMessage {
  // The per-launch key the bridge sends; nothing when absent or not text.
  std::optional<std::string> key;
  std::string service;
  std::string operation;
  // Always an object: absent or other arguments read as none.
  Json args;
};

// The call `text` holds, or the refusal to answer it with: "call nested too
// deeply" when its nesting passes the JSON depth limit (checked before
// anything is built from it), "malformed call" for anything else that is not
// a call.
std::variant<CallMessage, std::string> read_call_message(std::string_view text);

}  // namespace nuvra
