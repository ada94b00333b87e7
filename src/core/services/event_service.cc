/*
 * Keeps the page's listeners in a list and turns each event into the handler numbers registered
 * under its name, which go to the sink. A page call has its event name checked before its
 * operation is looked at; events raised by the host enter through emit directly and skip that
 * check. The list and the id counter are touched only under the mutex.
 */
#include "core/services/event_service.h"

#include <algorithm>
#include <cctype>

namespace nuvra {
namespace {

// Event names are plain identifiers; anything else is a malformed call.
bool valid_event_name(const Json& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get_ref<const std::string&>();
  // The parameter is unsigned because isalnum is undefined for negative char values.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == ':' || c == '/';
  });
}

// emit_to names its target by label, or by an object that carries one.
bool targets_main_window(const Json& target) {
  if (target.is_string()) return target == "main";
  // A missing label reads as null, which never equals the window's name.
  return target.is_object() && target.value("label", Json()) == "main";
}

}  // namespace

bool EventService::implements(std::string_view operation) const {
  return operation == "listen" || operation == "unlisten" || operation == "emit" || operation == "emit_to";
}

void EventService::call(std::string_view operation, const Json& args, Reply reply) {
  const Json event = args.value("event", Json());
  if (!valid_event_name(event)) return reply(CallResult::error("invalid event name"));
  const auto& name = event.get_ref<const std::string&>();

  if (operation == "listen") {
    const Json handler = args.value("handler", Json());
    if (!handler.is_number_integer()) return reply(CallResult::error("invalid handler"));
    std::lock_guard lock(mutex_);
    const auto event_id = next_event_id_++;
    listeners_.push_back({name, event_id, handler.get<std::int64_t>()});
    return reply(CallResult::ok(event_id));
  }
  if (operation == "unlisten") {
    const Json event_id = args.value("eventId", Json());
    std::lock_guard lock(mutex_);
    // Name and id must both match; an unknown or non-integer id removes nothing and is still
    // answered as a success.
    std::erase_if(listeners_, [&](const Listener& l) {
      return l.event == name && event_id.is_number_integer() && l.event_id == event_id.get<std::int64_t>();
    });
    return reply(CallResult::ok());
  }
  // emit, and emit_to the one window there is.
  if (operation == "emit_to" && !targets_main_window(args.value("target", Json()))) {
    return reply(CallResult::ok());
  }
  emit(name, args.value("payload", Json()));
  reply(CallResult::ok());
}

void EventService::emit(std::string_view event, const Json& payload) {
  // Handlers are copied out so that the sink runs without the lock; a sink that called back into
  // this service would otherwise deadlock.
  std::vector<std::int64_t> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event == event) handlers.push_back(listener.handler);
    }
  }
  if (!handlers.empty()) sink_.deliver(handlers, payload);
}

void EventService::reset() {
  std::lock_guard lock(mutex_);
  // The id counter keeps running, so an id held by an earlier page cannot remove a new page's
  // listener.
  listeners_.clear();
}

}  // namespace nuvra
