/*
 * Turns a request URL into a complete response: the URL is reduced to an asset path, the path is
 * resolved to a table entry with fallbacks, and the entry is decompressed, typed and given its
 * headers. An HTML document also gets its policy, which rewrites the body, so that step comes
 * last.
 */
#include "core/hosting/page_server.h"

#include <optional>

#include "core/hosting/content_type.h"

namespace nuvra {
namespace {

constexpr std::string_view kEntryDocument = "index.html";
constexpr std::string_view kEntryKey = "/index.html";

std::optional<int> hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return std::nullopt;
}

// The asset path a request names: no query or fragment, one trailing "/"
// dropped, decoded, without its leading "/"; the entry document for the root.
std::string requested_path(std::string_view url_path) {
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  url_path = url_path.substr(0, url_path.find_first_of("?#"));
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.empty()) return std::string(kEntryDocument);
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist, so the "%" in "100%" is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      std::optional<int> high = hex_value(text[i + 1]);
      std::optional<int> low = hex_value(text[i + 2]);
      if (high && low) {
        // "%2F" gives 2 << 4 | 15 = 47, a "/". Output is not scanned again, so "%2541" becomes
        // "%41".
        decoded += static_cast<char>(*high << 4 | *low);
        i += 2;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

PageServer::PageServer(AssetTable assets, std::string page_origin, std::vector<PolicyHash> global_hashes,
                       DocumentHashes document_hashes, NonceSource nonces)
    : assets_(assets),
      page_origin_(std::move(page_origin)),
      global_hashes_(std::move(global_hashes)),
      document_hashes_(std::move(document_hashes)),
      nonces_(std::move(nonces)) {}

const AssetEntry* PageServer::resolve(std::string_view path) const {
  std::string key(1, '/');
  key += path;
  // For "settings" this tries "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html".
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string(kEntryKey)}) {
    if (const AssetEntry* entry = assets_.find(candidate)) return entry;
  }
  return nullptr;
}

AssetResponse PageServer::respond(std::string_view url_path) const {
  std::string path = requested_path(url_path);
  // Errors keep this plain type and empty body.
  AssetResponse response{200, "text/plain", {}, {}};

  const AssetEntry* entry = resolve(path);
  std::optional<std::string> content = entry ? decompress(*entry) : std::nullopt;
  if (!entry) {
    response.status = 404;
  } else if (!content) {
    response.status = 500;
  } else {
    // Typed by the requested path, not the entry's key.
    response.content_type = content_type_for(path, *content);
    response.body = std::move(*content);
  }
  response.headers.emplace_back("Content-Type", response.content_type);
  response.headers.emplace_back("Access-Control-Allow-Origin", page_origin_);

  // The key decides, so a route that fell back to the entry document gets that document's policy
  // and hashes. The status check also guarantees that `entry` is not null.
  if (response.status == 200 && entry->key.ends_with(".html")) {
    auto own = document_hashes_.find(entry->key);
    std::span<const PolicyHash> own_hashes;
    if (own != document_hashes_.end()) own_hashes = own->second;
    response.headers.emplace_back("Content-Security-Policy", apply_content_policy(configured_policy(), response.body,
                                                                                  global_hashes_, own_hashes, nonces_));
  }
  return response;
}

}  // namespace nuvra
