/*
 * Builds the content security policy for one served document. apply_content_policy parses the
 * configured text, swaps the placeholders in the document for fresh nonces, adds those nonces and
 * the matching hashes to the script and style directives, and returns the policy as text. The
 * document is changed in place, so it and the returned policy belong together: a nonce from one
 * run matches nothing in another.
 */
#include "core/hosting/content_policy.h"

#include <algorithm>

#include "core/identity.h"

namespace nuvra {
namespace {

constexpr std::string_view kWhitespace = " \t\r\n\f";

std::vector<std::string> split_sources(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t start = text.find_first_not_of(kWhitespace); start != std::string_view::npos;) {
    // Clamped because the last word has no whitespace after it; the next search then starts at the
    // end and stops the loop.
    std::size_t end = std::min(text.find_first_of(kWhitespace, start), text.size());
    words.emplace_back(text.substr(start, end - start));
    start = text.find_first_not_of(kWhitespace, end);
  }
  return words;
}

// Replaces each occurrence of `placeholder` by its own fresh nonce and returns
// the nonces in document order.
std::vector<std::string> fill_nonces(std::string& document, std::string_view placeholder, const NonceSource& nonces) {
  std::vector<std::string> filled;
  // The search resumes behind the nonce just written, so inserted text is not scanned again. The
  // body has always added a nonce by then, which makes back() valid.
  for (std::size_t at = document.find(placeholder); at != std::string::npos;
       at = document.find(placeholder, at + filled.back().size())) {
    filled.push_back(std::to_string(nonces()));
    document.replace(at, placeholder.size(), filled.back());
  }
  return filled;
}

void add_sources(ContentPolicy& policy, std::string_view directive_name, const std::vector<std::string>& nonces,
                 SourceKind kind, std::span<const PolicyHash> global_hashes,
                 std::span<const PolicyHash> document_hashes) {
  std::vector<std::string> additions;
  for (const std::string& nonce : nonces) additions.push_back("'nonce-" + nonce + "'");
  for (auto hashes : {global_hashes, document_hashes}) {
    for (const PolicyHash& hash : hashes) {
      if (hash.kind == kind) additions.push_back(hash.source);
    }
  }
  // Creating an empty directive would do harm: a script-src without sources blocks every script,
  // where a missing one falls back to default-src.
  if (additions.empty()) return;

  std::vector<std::string>& sources = policy.ensure(directive_name).sources;
  // A directive created here replaces the fallback to default-src, so without 'self' the page's
  // own files would stop loading.
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  sources.insert(sources.end(), additions.begin(), additions.end());
}

}  // namespace

std::string configured_policy() {
  // Any https service, at any port, written as a name or as an address: the host source "https://*" admits
  // the default port alone (https://127.0.0.1:9 and https://tasks.example:8443 are refused by WebKitGTK and
  // Blink alike), the scheme source "https:" every one. One fixed policy, so a base URL that is typed,
  // tested or saved while the page is open is admitted at once.
  return "default-src 'self'; connect-src 'self' " + std::string(identity::kDefaultServiceOrigin) +
         " http://localhost:3000 http://127.0.0.1:3000 https:; style-src 'self' 'unsafe-inline'; "
         "script-src 'self'";
}

ContentPolicy ContentPolicy::parse(std::string_view text) {
  ContentPolicy policy;
  while (!text.empty()) {
    std::size_t end = std::min(text.find(';'), text.size());
    std::vector<std::string> words = split_sources(text.substr(0, end));
    // Steps over the semicolon too; the clamp covers a last directive without one, where end + 1
    // would pass the end of the text.
    text.remove_prefix(std::min(end + 1, text.size()));
    // A trailing semicolon leaves an empty part, which is skipped. For a repeated name the first
    // directive stands: "img-src a; img-src b" gives "img-src a".
    if (words.empty() || policy.find(words.front())) continue;
    Directive& directive = policy.directives_.emplace_back();
    directive.name = std::move(words.front());
    directive.sources.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
  }
  return policy;
}

std::string ContentPolicy::to_string() const {
  std::string text;
  for (const Directive& directive : directives_) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) text += ' ' + source;
  }
  return text;
}

const ContentPolicy::Directive* ContentPolicy::find(std::string_view name) const {
  auto found = std::ranges::find(directives_, name, &Directive::name);
  return found == directives_.end() ? nullptr : &*found;
}

// The reference points into the vector, so it holds only until another directive is added.
ContentPolicy::Directive& ContentPolicy::ensure(std::string_view name) {
  auto found = std::ranges::find(directives_, name, &Directive::name);
  if (found != directives_.end()) return *found;
  return directives_.emplace_back(Directive{std::string(name), {}});
}

std::string apply_content_policy(std::string_view configured, std::string& document,
                                 std::span<const PolicyHash> global_hashes, std::span<const PolicyHash> document_hashes,
                                 const NonceSource& nonces) {
  ContentPolicy policy = ContentPolicy::parse(configured);
  std::vector<std::string> script_nonces = fill_nonces(document, kScriptNoncePlaceholder, nonces);
  // With the configured policy, one script placeholder, the nonce 7 and no hashes, the directive
  // becomes "script-src 'self' 'nonce-7'".
  add_sources(policy, "script-src", script_nonces, SourceKind::script, global_hashes, document_hashes);
  std::vector<std::string> style_nonces = fill_nonces(document, kStyleNoncePlaceholder, nonces);
  add_sources(policy, "style-src", style_nonces, SourceKind::style, global_hashes, document_hashes);
  return policy.to_string();
}

}  // namespace nuvra
