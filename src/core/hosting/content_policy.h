// The page's content security policy and how it is applied to each HTML
// document the host serves.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvra {

// Marker texts a document may hold where an inline script or style element
// needs a nonce; each occurrence becomes a fresh nonce when it is served.
inline constexpr std::string_view kScriptNoncePlaceholder = "__NUVRA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__NUVRA_STYLE_NONCE__";

// Draws the number behind one nonce. Production passes secure_random_u64.
using NonceSource = std::function<std::uint64_t()>;

enum class SourceKind { script, style };

// A hash source admitted for one kind of inline content. `source` is in the
// policy's source form: "'sha256-" + base64 digest + "'".
struct PolicyHash {
  SourceKind kind;
  std::string source;
};

// The policy as configured when the program is built, before any nonce or
// hash is added: default-src, connect-src, style-src and script-src.
std::string configured_policy();

// A policy as ordered directives, each a name and its sources.
class ContentPolicy {
 public:
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };

  // Reads "name source source; name ..." text. Empty directives are skipped;
  // of repeated names the first counts, as in a browser.
  static ContentPolicy parse(std::string_view text);

  // Each directive as its name and sources joined by single spaces, the
  // directives joined by "; " in their order.
  std::string to_string() const;

  // The directive named `name`, or nullptr.
  const Directive* find(std::string_view name) const;

  // The directive named `name`, appended with no sources if it is absent.
  Directive& ensure(std::string_view name);

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Gives an HTML document its policy: replaces every nonce placeholder in
// `document` by a fresh nonce from `nonces`, then, for script-src and for
// style-src, when the document got any nonce of that kind or a hash of that
// kind exists (`global_hashes` first, then `document_hashes`), makes sure the
// directive holds 'self', then its nonces in document order, then those hashes.
// Returns the Content-Security-Policy header text.
std::string apply_content_policy(std::string_view configured, std::string& document,
                                 std::span<const PolicyHash> global_hashes, std::span<const PolicyHash> document_hashes,
                                 const NonceSource& nonces);

}  // namespace nuvra
