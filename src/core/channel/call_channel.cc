/*
 * Carries a page message from text to a service and the result back to text. receive parses the
 * message, turns the key check into a caller origin and passes the call to dispatch, which finds
 * the service and asks the permission list before calling it. Routing and shut-down share the list
 * that add_service fills.
 */
#include "core/channel/call_channel.h"

#include <algorithm>
#include <stdexcept>

#include "core/channel/call_message.h"

namespace nuvra {

CallChannel::CallChannel(PermissionList permissions, std::string own_page_origin)
    : permissions_(std::move(permissions)), own_page_origin_(std::move(own_page_origin)) {}

void CallChannel::add_service(HostService& service) {
  if (find(service.id())) throw std::invalid_argument("host service added twice: " + std::string(service.id()));
  services_.push_back(&service);
}

HostService* CallChannel::find(std::string_view service) const {
  auto found = std::ranges::find_if(services_, [&](const HostService* s) { return s->id() == service; });
  return found == services_.end() ? nullptr : *found;
}

void CallChannel::dispatch(const CallerContext& caller, std::string_view service, std::string_view operation,
                           const Json& args, Reply reply) const {
  auto refuse = [&](std::string_view reason) {
    reply(CallResult::error("Command " + std::string(operation) + std::string(reason)));
  };
  HostService* target = find(service);
  if (!target) return reply(CallResult::error("plugin " + std::string(service) + " not found"));
  if (!permissions_.knows(service, operation)) return refuse(" not found");
  bool from_own_page = caller.page_origin == own_page_origin_;
  if (!permissions_.admits(service, operation, caller.window_label, from_own_page)) {
    return refuse(" not allowed by ACL");
  }
  if (!target->implements(operation)) return refuse(" not found");
  // `refuse` uses `reply` by reference, so `reply` may be moved away only here, after the last
  // check.
  target->call(operation, args, std::move(reply));
}

void CallChannel::receive(std::string_view message, std::string_view key, std::string_view window_label,
                          bool on_own_page, AnswerSender send_answer) const {
  const Result<CallMessage> read = read_call_message(message);
  if (!read) {
    return send_answer(
        call_answer_text(leading_call_id(message), leading_call_document(message), CallResult::error(read.error())));
  }
  const CallMessage& call = *read;
  // An empty host key matches no message. A failed match is not answered here: the caller just
  // lacks the own page's origin, and dispatch refuses it at the permission check.
  const bool from_own_page = on_own_page && !key.empty() && call.key == key;
  const CallerContext caller{std::string(window_label), from_own_page ? own_page_origin_ : ""};
  // The id and document are copied into the reply, because a service may answer from a worker
  // after this function has returned and `read` is gone.
  dispatch(caller, call.service, call.operation, call.args,
           [id = call.id, document = call.document, send_answer = std::move(send_answer)](CallResult result) {
             send_answer(call_answer_text(id, document, result));
           });
}

void CallChannel::shut_down_all() {
  if (shut_down_) return;
  shut_down_ = true;
  // Reverse iterators rather than a reversed view: clang 14, which the fuzz
  // build uses, cannot read libstdc++ 12's views.
  for (auto service = services_.rbegin(); service != services_.rend(); ++service) (*service)->shut_down();
}

}  // namespace nuvra
