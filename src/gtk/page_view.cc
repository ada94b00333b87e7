/*
 * Connects a WebKitGTK view to a PageClient. open() has to run first: it stores the origin and
 * client that the callbacks reach through their `self` pointer, and creates the view that load()
 * and run_script() use. Requests for the page's scheme then go through answer_request to the
 * client's respond(), and script messages go through on_message to its receive(), together with a
 * closure that sends the answer back. One origin test, has_page_origin, decides which requests are
 * answered, which navigations go ahead, whether a script runs and how a message's sender is
 * reported.
 */
#include "gtk/page_view.h"

#include <string_view>

#include "core/channel/call_message.h"
#include "core/identity.h"

namespace nuvra::gtk {
namespace {

// The same name is spelled out in kWebKitTransport and in the signal detail that open() connects
// to; all three must change together.
constexpr std::string_view kMessageHandler = "nuvra";

std::string user_folder(const char* base) {
  return std::string(base) + G_DIR_SEPARATOR_S + std::string(identity::kIdentifier);
}

WebKitWebContext* create_context(const std::string& scheme) {
  // The page's caches and site storage live in the user's own folders.
  const std::string data = user_folder(g_get_user_data_dir());
  const std::string cache = user_folder(g_get_user_cache_dir());
  // Mode 0700 applies only to folders this call creates; one that already exists keeps its mode.
  g_mkdir_with_parents(data.c_str(), 0700);
  g_mkdir_with_parents(cache.c_str(), 0700);
  WebKitWebsiteDataManager* storage = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage);
  // The context holds its own reference to the data manager, so the one from its creation is
  // dropped here.
  g_object_unref(storage);
  // One small page: no browser-sized memory cache.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // A custom scheme has neither property by default: without them WebKit would not count the page
  // as a secure origin, and would refuse CORS requests to the scheme.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
#ifdef NUVRA_AUTOMATION
  webkit_web_context_set_automation_allowed(context, TRUE);
#endif
  return context;
}

void add_page_script(WebKitUserContentManager* content, const std::string& source, const std::string& origin) {
  const std::string own_page = origin + "/*";
  const char* const allowed[] = {own_page.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// WebKit's message handler answers each message in place; the bridge still
// matches answers to calls by their id.
constexpr std::string_view kWebKitTransport =
    "(receive) => { const channel = window.webkit.messageHandlers.nuvra; "
    "const post = channel.postMessage.bind(channel); "
    "return (text) => { post(text).then(receive); }; }";

// Hands one answer text back to the message's caller, on the main thread. An
// answer never given (the run ended first) keeps its reply: releasing it off
// the main thread is what must not happen.
std::function<void(std::string)> page_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The closure holds raw pointers, so these two references keep the reply and the context alive
  // after on_message has returned. Calling it drops both, so it must be called at most once, and
  // no copy of it may be called afterwards.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  return [reply, context](std::string text) {
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
}

}  // namespace

// The text is a JavaScript function that takes the bridge's `receive` and returns its send
// function; each send's promise resolves with the text passed to the page_reply closure.
std::string_view PageView::bridge_transport() const { return kWebKitTransport; }

// The client is kept as a pointer and `this` goes to the callbacks, so both must live as long as
// the view can call back.
void PageView::open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) {
  origin_ = origin;
  client_ = &client;
  const std::string scheme = origin_.substr(0, origin_.find("://"));
  WebKitWebContext* context = create_context(scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &PageView::answer_request, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& script : scripts) add_page_script(content, script, origin_);
  // The null world name selects the page's own script world, where the transport looks the handler
  // up.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kMessageHandler).c_str(),
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::nuvra", G_CALLBACK(&PageView::on_message), this);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-page-cache", FALSE, "enable-html5-database", FALSE,
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);

  // The context and content manager can only be set at construction, so the scheme, scripts and
  // message handler are set up before this.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "settings", settings,
#ifdef NUVRA_AUTOMATION
                                       "is-controlled-by-automation", TRUE,
#endif
                                       nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&PageView::on_decide_policy), this);
  // A new document starts with no listeners; the old page's are gone with it.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // At the commit the new document replaces the old one, so the client hears of
                     // it here and not at the start of a load that may still fail.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageView*>(self)->client_->document_changed();
                   }),
                   this);
  // The page has no use for the browser's context menu (reload, back, inspect).
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
                     // TRUE suppresses the menu; editable fields keep theirs.
                     return !webkit_hit_test_result_context_is_editable(hit);
                   }),
                   nullptr);
  // Adding the view to the window takes over its floating reference, so view_ is a borrowed
  // pointer.
  window_.set_content(GTK_WIDGET(view_));

#ifdef NUVRA_AUTOMATION
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, std::string(identity::kPackageName).c_str());
                     webkit_application_info_set_version(info, identity::kVersionParts.major,
                                                         identity::kVersionParts.minor, identity::kVersionParts.patch);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     // An automation session that asks for a web view is given the existing one,
                     // so no second view is made.
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                                        return static_cast<WebKitWebView*>(view);
                                      }),
                                      static_cast<PageView*>(self)->view_);
                   }),
                   this);
#endif
}

void PageView::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void PageView::answer_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* view = static_cast<PageView*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!view->has_page_origin(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not the page origin");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const AssetResponse answer = view->client_->respond(std::string_view(uri).substr(view->origin_.size()));

  // The bytes are copied, because WebKit may read the stream after `answer` is gone.
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, answer.body.size());
  webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers, so they are not released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

bool PageView::has_page_origin(const char* uri) const {
  const std::string_view text = uri ? uri : "";
  return text.starts_with(origin_) && (text.size() == origin_.size() || text[origin_.size()] == '/' ||
                                       text[origin_.size()] == '?' || text[origin_.size()] == '#');
}

bool PageView::shows_own_page() const { return has_page_origin(webkit_web_view_get_uri(view_)); }

gboolean PageView::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self_pointer) {
  auto* self = static_cast<PageView*>(self_pointer);
  // Made before the type check, so that a malformed message gets an answer too instead of leaving
  // the page's promise pending.
  std::function<void(std::string)> answer = page_reply(reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) {
    answer(call_answer_text(std::nullopt, std::nullopt, CallResult::error("malformed call")));
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(message);
  // Only the bridge in the top frame of the host's own page holds the key.
  self->client_->receive(text, self->shows_own_page(), std::move(answer));
  return TRUE;
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  // A response decision is not a navigation decision, so it must leave before the cast below;
  // FALSE hands it to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // There is one window: nothing opens another, and nothing leaves the page's origin.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A new window is refused even for the page's own origin. Other targets must pass the origin
  // test, which "about:blank" fails.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !static_cast<PageView*>(self)->has_page_origin(target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void PageView::run_script(const std::string& script) {
  // Before the first load the view has no URI, so the script is dropped, not queued. The null
  // callback below means that script errors are not reported either.
  if (!shows_own_page()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace nuvra::gtk
