// The web view that shows the interface page: its own origin answered by the
// core, the start-up scripts, the bridge's message handler, and the policy
// that keeps the view on the page's origin.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/platform/page_view.h"
#include "gtk/main_window.h"

namespace nuvra::gtk {

class PageView final : public nuvra::PageView {
 public:
  // The view will fill `window`, which outlives it.
  explicit PageView(MainWindow& window) : window_(window) {}
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  std::string_view bridge_transport() const override;
  // `origin` must be a custom scheme's origin ("scheme://host"): the scheme
  // is registered secure and CORS-enabled for it.
  void open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) override;
  void load(const std::string& url) override;
  void run_script(const std::string& script) override;

 private:
  static void answer_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  bool has_page_origin(const char* uri) const;
  bool shows_own_page() const;

  MainWindow& window_;
  std::string origin_;
  PageClient* client_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace nuvra::gtk
