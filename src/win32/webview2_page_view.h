// The interface page in a WebView2 web view filling the main window: its
// origin answered by the core through request interception, the start-up
// scripts, the call channel over web messages, and the limits that keep the
// view on the page's origin.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/page_view.h"
#include "win32/com_callback.h"
#include "win32/webview2_loader.h"

namespace nuvra::win32 {

// The web view could not be created; `no_runtime` when the reason is that no
// WebView2 Runtime is installed.
class WebViewFailure : public std::runtime_error {
 public:
  WebViewFailure(const std::string& message, bool no_runtime) : std::runtime_error(message), no_runtime(no_runtime) {}
  const bool no_runtime;
};

class WebView2PageView final : public PageView {
 public:
  // Creates the web view in `window`, with its browser profile in
  // `profile_folder`, running this thread's messages until it exists.
  // Throws WebViewFailure when it cannot be created.
  WebView2PageView(const WebView2Loader& loader, HWND window, const std::wstring& profile_folder);
  ~WebView2PageView() override;
  WebView2PageView(const WebView2PageView&) = delete;
  WebView2PageView& operator=(const WebView2PageView&) = delete;

  std::string_view bridge_transport() const override;
  void open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) override;
  void load(const std::string& url) override;
  void run_script(const std::string& script) override;

  // The window's client area changed size: the view fills it.
  void fit_to_window();
  // The window became active: the keyboard goes to the page.
  void take_focus();
  // The window moved: popups of the view (autofill, input methods) and
  // accessibility follow it.
  void follow_window_position();
  // The window was minimised (false) or restored (true): a hidden view does
  // no rendering.
  void set_shown(bool shown);

 private:
  void apply_settings();
  void answer_requests();
  void keep_to_origin();
  void receive_messages();
  void answer_permissions();
  void limit_context_menu();
  void recover_from_failures();
  // A request of the page could not be answered at all.
  void end_page();
  bool has_page_origin(std::wstring_view uri) const;
  bool shows_own_page() const;
  void script_added(HRESULT result);
  void navigate(const std::string& url);

  HWND window_;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::wstring origin_;
  PageClient* client_ = nullptr;
  // Start-up scripts whose registration has not completed yet, and the first
  // page, held back until they have: the web view applies a script only to
  // documents created after its registration completed.
  int scripts_pending_ = 0;
  std::optional<std::string> held_back_load_;
  // Counts the documents the view has shown; an answer goes only to the
  // document that asked.
  unsigned document_ = 0;
};

}  // namespace nuvra::win32
