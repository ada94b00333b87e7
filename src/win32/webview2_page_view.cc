#include "win32/webview2_page_view.h"

#include <memory>
#include <utility>

#include "core/error_stream.h"
#include "platform/win32/wide_text.h"
#include "win32/edge_guard.h"
#include "win32/loopback_permission.h"
#include "win32/page_origin.h"
#include "win32/page_request.h"
#include "win32/startup_failure.h"
#include "win32/webview2_scripts.h"

namespace nuvra::win32 {
namespace {

// A text the web view allocated, taken over and freed.
std::wstring taken(LPWSTR text) {
  std::wstring copy = text ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

std::string failure_text(HRESULT result) { return system_message(static_cast<unsigned long>(result)); }

void check(HRESULT result, const char* what) {
  if (FAILED(result)) throw WebViewFailure(std::string(what) + ": " + failure_text(result), false);
}

}  // namespace

WebView2PageView::WebView2PageView(const WebView2Loader& loader, HWND window, const std::wstring& profile_folder)
    : window_(window) {
  // Shared with the handlers, which the web view may still call after a
  // creation given up on (the message loop ended).
  struct Creation {
    bool done = false;
    HRESULT outcome = S_OK;
    ComPtr<ICoreWebView2Environment> environment;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto creation = std::make_shared<Creation>();
  const auto on_controller = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [creation](HRESULT result, ICoreWebView2Controller* controller) {
        creation->outcome = result;
        creation->controller = controller;
        creation->done = true;
        return S_OK;
      });
  const auto on_environment = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [creation, on_controller, window](HRESULT result, ICoreWebView2Environment* environment) {
        if (SUCCEEDED(result)) {
          creation->environment = environment;
          result = environment->CreateCoreWebView2Controller(window, on_controller.Get());
          if (SUCCEEDED(result)) return S_OK;
        }
        creation->outcome = result;
        creation->done = true;
        return S_OK;
      });
  HRESULT started = loader.create_environment(profile_folder, on_environment.Get());
  if (FAILED(started)) {
    throw WebViewFailure("cannot start the web view: " + failure_text(started), means_no_runtime(started));
  }
  MSG message;
  while (!creation->done) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
      PostQuitMessage(0);
      throw WebViewFailure("the program was ended while the web view was being created", false);
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (FAILED(creation->outcome) || !creation->controller) {
    throw WebViewFailure("cannot create the web view: " + failure_text(creation->outcome),
                         means_no_runtime(creation->outcome));
  }
  environment_ = creation->environment;
  controller_ = creation->controller;
  check(controller_->get_CoreWebView2(&view_), "cannot reach the web view");
  apply_settings();
  fit_to_window();
}

WebView2PageView::~WebView2PageView() {
  if (controller_) controller_->Close();
}

std::string_view WebView2PageView::bridge_transport() const { return kWebView2Transport; }

void WebView2PageView::apply_settings() {
  ComPtr<ICoreWebView2Settings> settings;
  check(view_->get_Settings(&settings), "cannot reach the web view's settings");
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // No reload, find, print or other browser keys; editing keys stay.
  ComPtr<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, &keys))) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
}

void WebView2PageView::open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) {
  origin_ = to_wide(origin);
  client_ = &client;
  answer_requests();
  keep_to_origin();
  receive_messages();
  answer_permissions();
  limit_context_menu();
  recover_from_failures();
  const auto added =
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>([this](HRESULT result, LPCWSTR) {
        script_added(result);
        return S_OK;
      });
  for (const auto& script : scripts) {
    check(
        view_->AddScriptToExecuteOnDocumentCreated(to_wide(only_in_own_top_frame(origin, script)).c_str(), added.Get()),
        "cannot add a start-up script");
    ++scripts_pending_;
  }
}

void WebView2PageView::script_added(HRESULT result) {
  // A page without its bridge could not work: the start fails.
  if (FAILED(result)) fail_start(std::string(kRunFailed) + "cannot add a start-up script: " + failure_text(result));
  if (--scripts_pending_ > 0 || !held_back_load_) return;
  const HRESULT navigated = view_->Navigate(to_wide(*std::exchange(held_back_load_, std::nullopt)).c_str());
  if (FAILED(navigated)) fail_start(std::string(kRunFailed) + "cannot open the page: " + failure_text(navigated));
}

void WebView2PageView::load(const std::string& url) {
  if (scripts_pending_ > 0) {
    held_back_load_ = url;
    return;
  }
  check(view_->Navigate(to_wide(url).c_str()), "cannot open the page");
}

void WebView2PageView::run_script(const std::string& script) {
  if (!shows_own_page()) return;
  const auto ignored =
      callback<ICoreWebView2ExecuteScriptCompletedHandler, IID_ICoreWebView2ExecuteScriptCompletedHandler>(
          [](HRESULT, LPCWSTR) { return S_OK; });
  view_->ExecuteScript(to_wide(script).c_str(), ignored.Get());
}

void WebView2PageView::fit_to_window() {
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(client);
}

void WebView2PageView::take_focus() { controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC); }

void WebView2PageView::follow_window_position() { controller_->NotifyParentWindowPositionChanged(); }

void WebView2PageView::set_shown(bool shown) { controller_->put_IsVisible(shown ? TRUE : FALSE); }

void WebView2PageView::answer_requests() {
  // Nothing is fetched from the network for the page origin: every request
  // to it is answered from the asset table, without a socket.
  std::shared_ptr<const PageRequestAnswerer> answerer;
  try {
    answerer = std::make_shared<const PageRequestAnswerer>(*environment_.Get(), origin_, *client_);
  } catch (const std::runtime_error& failed) {
    throw WebViewFailure(failed.what(), false);
  }
  check(view_->AddWebResourceRequestedFilter((origin_ + L"/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL),
        "cannot answer the page's requests");
  EventRegistrationToken token;
  check(view_->add_WebResourceRequested(
            callback<ICoreWebView2WebResourceRequestedEventHandler, IID_ICoreWebView2WebResourceRequestedEventHandler>(
                [this, answerer](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                  if (!answerer->answer(*args)) end_page();
                  return S_OK;
                })
                .Get(),
            &token),
        "cannot answer the page's requests");
  // A new document starts with no listeners; the old page's are gone with it.
  check(view_->add_ContentLoading(
            callback<ICoreWebView2ContentLoadingEventHandler, IID_ICoreWebView2ContentLoadingEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                  ++document_;
                  client_->document_changed();
                  return S_OK;
                })
                .Get(),
            &token),
        "cannot follow the page's documents");
}

void WebView2PageView::keep_to_origin() {
  // There is one window: nothing opens another, and nothing, in the top frame
  // or any other, leaves the page's origin.
  const auto refuse_elsewhere =
      callback<ICoreWebView2NavigationStartingEventHandler, IID_ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri)) || !has_page_origin(taken(uri))) args->put_Cancel(TRUE);
            return S_OK;
          });
  EventRegistrationToken token;
  check(view_->add_NavigationStarting(refuse_elsewhere.Get(), &token), "cannot keep the view to the page");
  check(view_->add_FrameNavigationStarting(refuse_elsewhere.Get(), &token), "cannot keep the view to the page");
  check(view_->add_NewWindowRequested(
            callback<ICoreWebView2NewWindowRequestedEventHandler, IID_ICoreWebView2NewWindowRequestedEventHandler>(
                [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                  args->put_Handled(TRUE);
                  return S_OK;
                })
                .Get(),
            &token),
        "cannot keep the view to the page");
}

void WebView2PageView::receive_messages() {
  // The view hears only the top frame's messages here; each names the
  // document that posted it.
  EventRegistrationToken token;
  check(view_->add_WebMessageReceived(
            callback<ICoreWebView2WebMessageReceivedEventHandler, IID_ICoreWebView2WebMessageReceivedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                  LPWSTR source = nullptr;
                  LPWSTR text = nullptr;
                  if (FAILED(args->get_Source(&source))) source = nullptr;
                  const bool from_own_page = has_page_origin(taken(source)) && shows_own_page();
                  // The bridge posts only texts; anything else is no call.
                  if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
                  // The bridge numbers its calls afresh in every document: an answer
                  // is for the document that asked, or for nobody.
                  client_->receive(to_utf8(taken(text)), from_own_page, [this, asking = document_](std::string answer) {
                    if (document_ == asking && shows_own_page()) {
                      view_->PostWebMessageAsString(to_wide(answer).c_str());
                    }
                  });
                  return S_OK;
                })
                .Get(),
            &token),
        "cannot receive the page's calls");
}

void WebView2PageView::answer_permissions() {
  EventRegistrationToken token;
  check(view_->add_PermissionRequested(
            callback<ICoreWebView2PermissionRequestedEventHandler, IID_ICoreWebView2PermissionRequestedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                  COREWEBVIEW2_PERMISSION_KIND kind{};
                  LPWSTR uri = nullptr;
                  if (FAILED(args->get_PermissionKind(&kind)) || FAILED(args->get_Uri(&uri))) return S_OK;
                  const PermissionAnswer answer = answer_permission(kind, taken(uri), origin_);
                  if (answer == PermissionAnswer::runtime_default) return S_OK;
                  args->put_State(answer == PermissionAnswer::allow ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                                    : COREWEBVIEW2_PERMISSION_STATE_DENY);
                  // Asked afresh each time, never kept in the profile: the answer is this run's.
                  ComPtr<ICoreWebView2PermissionRequestedEventArgs3> kept;
                  if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3, &kept)))
                    kept->put_SavesInProfile(FALSE);
                  return S_OK;
                })
                .Get(),
            &token),
        "cannot answer the page's permission requests");
}

void WebView2PageView::limit_context_menu() {
  ComPtr<ICoreWebView2_11> menus;
  if (FAILED(view_->QueryInterface(IID_ICoreWebView2_11, &menus))) {
    // A Runtime too old to say where the menu was asked for: none at all.
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(&settings))) settings->put_AreDefaultContextMenusEnabled(FALSE);
    return;
  }
  // The browser's menu (back, reload, inspect) has no use in the page; in a
  // field, cut, copy and paste do.
  EventRegistrationToken token;
  menus->add_ContextMenuRequested(
      callback<ICoreWebView2ContextMenuRequestedEventHandler, IID_ICoreWebView2ContextMenuRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
            ComPtr<ICoreWebView2ContextMenuTarget> target;
            BOOL editable = FALSE;
            if (FAILED(args->get_ContextMenuTarget(&target)) || FAILED(target->get_IsEditable(&editable)) ||
                !editable) {
              args->put_Handled(TRUE);
            }
            return S_OK;
          })
          .Get(),
      &token);
}

void WebView2PageView::recover_from_failures() {
  EventRegistrationToken token;
  check(view_->add_ProcessFailed(
            callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                  if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                    // The view is gone for good: end the run as closing would, so
                    // the settings are written.
                    PostMessageW(window_, WM_CLOSE, 0, 0);
                  } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                             kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                    // The page starts again, as a new document; its state lives
                    // in the settings.
                    ++document_;
                    view_->Reload();
                  }
                  return S_OK;
                })
                .Get(),
            &token),
        "cannot watch the web view's processes");
}

void WebView2PageView::end_page() {
  // Before the message loop this is a start-up failure; later the view is
  // closed before the request can go out, and the run ends as closing would,
  // with the settings written.
  if (!loop_is_running()) fail_start(std::string(kRunFailed) + "cannot answer the page's requests");
  write_error_line("cannot answer a request of the page: the page is closed");
  controller_->Close();
  PostMessageW(window_, WM_CLOSE, 0, 0);
}

bool WebView2PageView::has_page_origin(std::wstring_view uri) const { return is_at_origin(uri, origin_); }

bool WebView2PageView::shows_own_page() const {
  LPWSTR source = nullptr;
  return SUCCEEDED(view_->get_Source(&source)) && has_page_origin(taken(source));
}

}  // namespace nuvra::win32
