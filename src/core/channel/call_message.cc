#include "core/channel/call_message.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/json/bounded_json.h"

namespace nuvra {

namespace {

// Reads `text` from `at` on when it starts with `literal`.
bool take(std::string_view text, size_t& at, std::string_view literal) {
  if (text.substr(at, literal.size()) != literal) return false;
  at += literal.size();
  return true;
}

// A text of printable ASCII without escapes, up to its closing quote.
std::optional<std::string> take_plain_text(std::string_view text, size_t& at) {
  const size_t start = at;
  for (; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] < 0x20 || text[at] > 0x7e || text[at] == '\\') return std::nullopt;
  }
  if (at == text.size()) return std::nullopt;
  return std::string(text.substr(start, at++ - start));
}

// A whole number as JSON writes it, small enough for any reading of it.
std::optional<std::int64_t> take_id(std::string_view text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  const size_t digits = at - start;
  if (digits == 0 || digits > 18 || (digits > 1 && text[start] == '0')) return std::nullopt;
  std::int64_t id = 0;
  std::from_chars(text.data() + start, text.data() + at, id);
  return id;
}

// The call in exactly the form the bridge writes it, {"id":N,"document":"...",
// "key":"...","service":"...","operation":"...","args":...}, with its texts in
// plain ASCII: read member by member, and only the arguments are parsed, which
// was most of the host's time for a call. Nothing when the text has any other
// form; the general reading then gives the same call or refusal.
std::optional<CallMessage> read_bridge_form(std::string_view text) {
  size_t at = 0;
  CallMessage call;
  if (!take(text, at, "{\"id\":") || !(call.id = take_id(text, at))) return std::nullopt;
  if (!take(text, at, ",\"document\":\"") || !(call.document = take_plain_text(text, at))) return std::nullopt;
  if (!take(text, at, ",\"key\":\"") || !(call.key = take_plain_text(text, at))) return std::nullopt;
  std::optional<std::string> service, operation;
  if (!take(text, at, ",\"service\":\"") || !(service = take_plain_text(text, at))) return std::nullopt;
  if (!take(text, at, ",\"operation\":\"") || !(operation = take_plain_text(text, at))) return std::nullopt;
  if (!take(text, at, ",\"args\":") || !text.ends_with('}')) return std::nullopt;
  // The arguments sit one level inside the call, whose whole depth is bounded.
  const std::string_view args = text.substr(at, text.size() - 1 - at);
  if (!nesting_within(args, kMaxJsonDepth - 1)) return std::nullopt;
  constexpr bool kAllowExceptions = false;
  Json parsed = Json::parse(args, nullptr, kAllowExceptions);
  if (parsed.is_discarded()) return std::nullopt;
  call.service = std::move(*service);
  call.operation = std::move(*operation);
  call.args = parsed.is_object() ? std::move(parsed) : Json::object();
  return call;
}

}  // namespace

Result<CallMessage> read_call_message(std::string_view text) {
  if (std::optional<CallMessage> call = read_bridge_form(text)) return std::move(*call);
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

  CallMessage message{std::nullopt, std::nullopt, std::nullopt, *service, *operation, Json::object()};
  if (auto id = call->find("id"); id != call->end() && id->is_number_integer()) message.id = id->get<std::int64_t>();
  if (const std::string* document = text_member("document")) message.document = *document;
  if (const std::string* key = text_member("key")) message.key = *key;
  if (auto args = call->find("args"); args != call->end() && args->is_object()) message.args = std::move(*args);
  return message;
}

namespace {

// The text after the leading id member's number, and the number.
std::optional<std::pair<std::int64_t, std::string_view>> leading_id_and_rest(std::string_view text) {
  constexpr std::string_view kPrefix = "{\"id\":";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  // A number that ends the text may have been cut short, so it is refused; 1e3 stops at the "e"
  // and is refused too.
  if (error != std::errc() || end == text.data() + text.size() || (*end != ',' && *end != '}')) return std::nullopt;
  return std::pair{id, text.substr(static_cast<size_t>(end - text.data()))};
}

bool is_letter_or_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::optional<std::int64_t> leading_call_id(std::string_view text) {
  const auto leading = leading_id_and_rest(text);
  if (!leading) return std::nullopt;
  return leading->first;
}

std::optional<std::string> leading_call_document(std::string_view text) {
  constexpr std::string_view kMember = ",\"document\":\"";
  const auto leading = leading_id_and_rest(text);
  if (!leading || !leading->second.starts_with(kMember)) return std::nullopt;
  const std::string_view rest = leading->second.substr(kMember.size());
  const size_t end = rest.find('"');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const std::string_view document = rest.substr(0, end);
  // An escaped quote ends the search early but leaves its backslash in `document`, which fails
  // here, so nothing needs unescaping.
  if (!std::ranges::all_of(document, is_letter_or_digit)) return std::nullopt;
  return std::string(document);
}

std::string call_answer_text(std::optional<std::int64_t> id, const std::optional<std::string>& document,
                             const CallResult& result) {
  // Written member by member in the order a JSON object of them would have: every call is answered
  // this way, and copying the value into a new object only to print it was most of the cost.
  const auto dump = [](const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::string text = "{";
  if (document) text += "\"document\":" + dump(Json(*document)) + ",";
  if (!result.is_ok()) text += "\"error\":" + dump(Json(result.error_text())) + ",";
  if (id) text += "\"id\":" + std::to_string(*id) + ",";
  if (result.is_ok()) text += "\"ok\":" + dump(result.value()) + ",";
  // Either "error" or "ok" has been written, so the last character is a comma: {"id":5,"ok":null,
  // becomes {"id":5,"ok":null}.
  text.back() = '}';
  return text;
}

}  // namespace nuvra
