/*
 * Turns page view calls into JSON lines for the harness, and turns its lines back into calls on
 * the client. `open` comes first: it stores the origin and client that the rest relies on, and
 * until then `hear` refuses every line. After that, `source_` and `document_` follow the top
 * document through content_loading lines, and they decide whether scripts and late answers still
 * go out.
 */
#include "json_lines_page_view.h"

#include <nlohmann/json.hpp>

#include "win32/page_origin.h"
#include "win32/webview2_scripts.h"

namespace nuvra::blink_host {
namespace {

using Json = nlohmann::json;

// Packs three bytes into 24 bits and cuts these into four 6-bit digits, with '=' where input ran
// out. "Hi" gives 0x486900, digits 18, 6, 36, so "SGk=".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    // Without the unsigned cast, a byte from 0x80 up could be sign-extended and spoil the
    // neighbouring digits.
    unsigned value = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[at + 2]);
    text += kDigits[(value >> 18) & 63];
    text += kDigits[(value >> 12) & 63];
    text += at + 1 < bytes.size() ? kDigits[(value >> 6) & 63] : '=';
    text += at + 2 < bytes.size() ? kDigits[value & 63] : '=';
  }
  return text;
}

// The addresses here are ASCII (the engine reports them encoded), so widening
// byte by byte is exact; the origin rule is then the WebView2 view's own.
std::wstring widened(std::string_view text) { return {text.begin(), text.end()}; }

// Only the phrase falls back: a 403 is still sent as 403, but with "Internal Server Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

}  // namespace

std::string_view JsonLinesPageView::bridge_transport() const { return win32::kWebView2Transport; }

void JsonLinesPageView::open(std::string_view origin, std::vector<std::string> scripts, PageClient& client) {
  origin_ = origin;
  // Held by pointer, not owned: the client must outlive the lines heard.
  client_ = &client;
  Json wrapped = Json::array();
  for (const std::string& script : scripts) wrapped.push_back(win32::only_in_own_top_frame(origin, script));
  emit_(Json{{"open", {{"origin", origin_}, {"scripts", wrapped}}}}.dump());
}

void JsonLinesPageView::load(const std::string& url) { emit_(Json{{"load", url}}.dump()); }

void JsonLinesPageView::run_script(const std::string& script) {
  if (shows_own_page()) emit_(Json{{"run_script", script}}.dump());
}

void JsonLinesPageView::hear(std::string_view line) {
  // With exceptions off, malformed text yields a discarded value, which fails the `is_object` test
  // below.
  const Json heard = Json::parse(line, nullptr, false);
  if (!heard.is_object() || !client_) {
    emit_(Json{{"error", "not a line the view understands"}}.dump());
  } else if (heard.contains("request") && heard.value("url", Json()).is_string()) {
    const std::string url = heard["url"].get<std::string>();
    // As the WebView2 view: only its own origin is answered; anything else goes to the network.
    if (!has_page_origin(url)) {
      emit_(Json{{"respond", heard["request"]}, {"network", true}}.dump());
      return;
    }
    const AssetResponse answer = client_->respond(std::string_view(url).substr(origin_.size()));
    Json headers = Json::array();
    for (const auto& [name, value] : answer.headers) headers.push_back({{"name", name}, {"value", value}});
    // Base64 keeps binary bodies out of the JSON strings, where `dump` throws on invalid UTF-8.
    emit_(Json{{"respond", heard["request"]},
               {"status", answer.status},
               {"reason", reason_phrase(answer.status)},
               {"headers", headers},
               {"body", base64(answer.body)}}
              .dump());
  } else if (heard.contains("content_loading") && heard["content_loading"].is_string()) {
    source_ = heard["content_loading"].get<std::string>();
    // Counted before the client is told, so answers to the previous document are already stale by
    // then.
    ++document_;
    client_->document_changed();
  } else if (heard.contains("message") && heard.value("source", Json()).is_string()) {
    const bool from_own_page = has_page_origin(heard["source"].get<std::string>()) && shows_own_page();
    // The bridge posts only texts; anything else is no call.
    if (!heard["message"].is_string()) return;
    // Messages from elsewhere are passed on too, flagged false. `asking` copies the count now:
    // asked in document 3, an answer arriving in document 4 is dropped. The callback holds `this`,
    // so the view must outlive pending answers.
    client_->receive(heard["message"].get<std::string>(), from_own_page,
                     [this, asking = document_](std::string answer) {
                       if (document_ == asking && shows_own_page()) emit_(Json{{"post", answer}}.dump());
                     });
  } else {
    emit_(Json{{"error", "not a line the view understands"}}.dump());
  }
}

bool JsonLinesPageView::has_page_origin(std::string_view uri) const {
  return win32::is_at_origin(widened(uri), widened(origin_));
}

bool JsonLinesPageView::shows_own_page() const { return has_page_origin(source_); }

}  // namespace nuvra::blink_host
