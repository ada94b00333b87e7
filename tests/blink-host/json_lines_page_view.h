// A page view for the headless-Chromium tests of the Windows page: it plays
// the WebView2 page view's part towards the core, and hands the engine's side
// to a test harness as JSON lines (one object a line, in and out).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/page_view.h"

namespace nuvra::blink_host {

class JsonLinesPageView final : public PageView {
 public:
  // `emit` writes one line to the harness.
  explicit JsonLinesPageView(std::function<void(std::string line)> emit) : emit_(std::move(emit)) {}

  std::string_view bridge_transport() const override;
  // Emits {"open": {"origin", "scripts"}}, the scripts wrapped as WebView2
  // registers them.
  void open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) override;
  // Emits {"load": url}.
  void load(const std::string& url) override;
  // Emits {"run_script": script} while the top document is at the origin.
  void run_script(const std::string& script) override;

  // One line from the harness, as the engine would raise it in WebView2:
  //   {"request": id, "url": url}            WebResourceRequested; answered
  //                                          {"respond": id, "status", "reason", "headers", "body" (base64)}
  //   {"content_loading": url}               ContentLoading of a new top document at `url`
  //   {"message": text|value, "source": url} WebMessageReceived, `source` as the view reports it;
  //                                          answered {"post": text} to the document that asked
  // A line that is none of these is refused with {"error": text}.
  void hear(std::string_view line);

 private:
  bool has_page_origin(std::string_view uri) const;
  bool shows_own_page() const;

  std::function<void(std::string)> emit_;
  std::string origin_;
  PageClient* client_ = nullptr;
  std::string source_;
  unsigned document_ = 0;
};

}  // namespace nuvra::blink_host
