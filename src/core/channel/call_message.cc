#include "core/channel/call_message.h"

#include "core/json/bounded_json.h"

namespace nuvra {

std::variant<CallMessage, std::string> read_call_message(std::string_view text) {
  // Bounded before anything copies the call: a deep one would crash the host.
  if (!nesting_within(text)) return std::string("call nested too deeply");
  std::optional<Json> call = parse_bounded_json(text);
  const auto text_member = [&](const char* name) -> const std::string* {
    const auto found = call->find(name);
    return found != call->end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  if (!call || !call->is_object()) return std::string("malformed call");
  const std::string* service = text_member("service");
  const std::string* operation = text_member("operation");
  if (!service || !operation) return std::string("malformed call");

  CallMessage message{std::nullopt, *service, *operation, Json::object()};
  if (const std::string* key = text_member("key")) message.key = *key;
  if (auto args = call->find("args"); args != call->end() && args->is_object()) message.args = std::move(*args);
  return message;
}

}  // namespace nuvra
