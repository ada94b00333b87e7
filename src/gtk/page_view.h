// The web view that shows the interface page: its own origin answered from
// the asset table, the start-up scripts, the call channel, and the policy
// that keeps the view on the page's origin.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/channel/call_channel.h"
#include "core/hosting/page_server.h"
#include "core/services/event_service.h"

namespace nuvra::gtk {

inline constexpr const char* kPageScheme = "nuvra";
inline constexpr const char* kPageOrigin = "nuvra://localhost";

class PageView final : public PageEventSink {
 public:
  // `scripts` run at every page load after the bridge, in order.
  PageView(const PageServer& server, CallChannel& channel, EventService& events,
           std::vector<std::string> scripts);
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Opens the entry document.
  void load();

  void deliver(const std::vector<std::int64_t>& handler_ids, const Json& payload) override;

 private:
  static void answer_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  bool shows_own_page() const;

  const PageServer& server_;
  CallChannel& channel_;
  EventService& events_;
  const std::string key_;
  WebKitWebView* view_;
};

}  // namespace nuvra::gtk
