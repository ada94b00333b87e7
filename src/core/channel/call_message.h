// One host call as the page's bridge posts it: the JSON text
// {"id": n, "document": d, "key": ..., "service": ..., "operation": ...,
// "args": {...}}, and the answer's text that goes back:
// {"document": d, "id": n, "ok": value} or {"document": d, "error": text, "id": n}.
// The id lets a transport that cannot answer a message in place (WebView2's
// posted messages) be matched to its call; the document, a random text the
// bridge makes for its own document, lets the bridge refuse an answer meant
// for the document before it, however the engine orders the two documents'
// events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/host_service.h"
#include "core/result.h"

namespace nuvra {

struct CallMessage {
  // The bridge's number for the call, echoed in the answer; nothing when
  // absent or not a whole number.
  std::optional<std::int64_t> id;
  // The bridge's document, echoed in the answer; nothing when absent or not text.
  std::optional<std::string> document;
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
Result<CallMessage> read_call_message(std::string_view text);

// The id of a call that is refused unread (too deep to parse): the bridge
// writes it as the message's first member, so it is found without parsing.
std::optional<std::int64_t> leading_call_id(std::string_view text);

// The document of a call refused unread: the bridge writes it right after the
// id, as letters and digits.
std::optional<std::string> leading_call_document(std::string_view text);

// The answer's text for the page; without "id" or "document" when the call had
// none. Text that is not UTF-8 (an error text from the system) is repaired, not
// fatal.
std::string call_answer_text(std::optional<std::int64_t> id, const std::optional<std::string>& document,
                             const CallResult& result);

}  // namespace nuvra
