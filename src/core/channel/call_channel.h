// Routes the page's host calls to the registered services, after the
// permission list has admitted them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel/permission_list.h"
#include "core/host_service.h"

namespace nuvra {

// Who made a call, as the backend established it: the label of the calling
// window and the origin ("scheme://host[:port]") of the page in its web view.
struct CallerContext {
  std::string window_label;
  std::string page_origin;
};

class CallChannel {
 public:
  // `own_page_origin` is the origin the host serves its page from; only calls
  // from a page at exactly that origin can be admitted.
  CallChannel(PermissionList permissions, std::string own_page_origin);

  // Adds a service the channel routes to; services are owned elsewhere and
  // must outlive the channel. Service identifiers must be unique: a second
  // service with a taken identifier throws std::invalid_argument.
  void add_service(HostService& service);

  // Answers one call through `reply`, exactly once. Refusals, checked in this
  // order, never reach a service:
  //   no service `service`                  -> "plugin <service> not found"
  //   the host knows no such operation      -> "Command <operation> not found"
  //   not admitted for this window and page -> "Command <operation> not allowed by ACL"
  //   admitted but not implemented here     -> "Command <operation> not found"
  // Anything else is the service's own `call`.
  void dispatch(const CallerContext& caller, std::string_view service, std::string_view operation, const Json& args,
                Reply reply) const;

  // Answers one message as the page's bridge posts it (see call_message.h),
  // exactly once, with the answer's text: refused when it is not a call,
  // otherwise dispatched as a call from `window_label`, made by the host's own
  // page only when the message carries `key` and `on_own_page` holds.
  using AnswerSender = std::function<void(std::string answer_text)>;
  void receive(std::string_view message, std::string_view key, std::string_view window_label, bool on_own_page,
               AnswerSender send_answer) const;

  // The services in the order they were added (for their page scripts).
  const std::vector<HostService*>& services() const { return services_; }

  // Shuts every service down once, the last added first; later calls do nothing.
  void shut_down_all();

 private:
  HostService* find(std::string_view service) const;

  PermissionList permissions_;
  std::string own_page_origin_;
  std::vector<HostService*> services_;
  bool shut_down_ = false;
};

}  // namespace nuvra
