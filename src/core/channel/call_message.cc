#include "core/channel/call_message.h"

#include <charconv>

#include "core/json/bounded_json.h"

namespace nuvra {

Result<CallMessage> read_call_message(std::string_view text) {
  // Bounded before anything copies the call: a deep one would crash the host.
  Result<Json> call = parse_bounded_json(text);
  if (!call && call.error() == kJsonTooDeep) return Failure{"call nested too deeply"};
  const auto text_member = [&](const char* name) -> const std::string* {
    const auto found = call->find(name);
    return found != call->end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
  };
  if (!call || !call->is_object()) return Failure{"malformed call"};
  const std::string* service = text_member("service");
  const std::string* operation = text_member("operation");
  if (!service || !operation) return Failure{"malformed call"};

  CallMessage message{std::nullopt, std::nullopt, *service, *operation, Json::object()};
  if (auto id = call->find("id"); id != call->end() && id->is_number_integer()) message.id = id->get<std::int64_t>();
  if (const std::string* key = text_member("key")) message.key = *key;
  if (auto args = call->find("args"); args != call->end() && args->is_object()) message.args = std::move(*args);
  return message;
}

std::optional<std::int64_t> leading_call_id(std::string_view text) {
  constexpr std::string_view kPrefix = "{\"id\":";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end == text.data() + text.size() || (*end != ',' && *end != '}')) return std::nullopt;
  return id;
}

std::string call_answer_text(std::optional<std::int64_t> id, const CallResult& result) {
  // Written member by member in the order a JSON object of them would have: every call is answered
  // this way, and copying the value into a new object only to print it was most of the cost.
  const auto dump = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
  const std::string id_member = id ? "\"id\":" + std::to_string(*id) : "";
  if (!result.is_ok()) {
    return "{\"error\":" + dump(Json(result.error_text())) + (id ? "," + id_member : "") + "}";
  }
  return "{" + (id ? id_member + "," : "") + "\"ok\":" + dump(result.value()) + "}";
}

}  // namespace nuvra
