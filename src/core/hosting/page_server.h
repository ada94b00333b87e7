// Answers the web view's requests to the page origin from the asset table.
// Backends translate the value-type response into their engine's own.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hosting/asset_table.h"
#include "core/hosting/content_policy.h"

namespace nuvra {

struct AssetResponse {
  int status;
  // Also present in `headers`; kept apart for engines that take it separately.
  std::string content_type;
  // In order: "Content-Type", "Access-Control-Allow-Origin" and, for an HTML
  // document only, "Content-Security-Policy".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Hashes that apply to one HTML document only, by its asset key.
using DocumentHashes = std::map<std::string, std::vector<PolicyHash>, std::less<>>;

class PageServer {
 public:
  // `page_origin` is the origin the backend serves the page from (for
  // example "nuvra://localhost"); it becomes Access-Control-Allow-Origin.
  // `nonces` must stay callable for the server's life.
  PageServer(AssetTable assets, std::string page_origin, std::vector<PolicyHash> global_hashes,
             DocumentHashes document_hashes, NonceSource nonces);

  // The response to `url_path`, the request URL after the origin ("/",
  // "/assets/app.js", "/index.html?x=1#top"; may be empty). A path with no
  // asset falls back to path + ".html", path + "/index.html", then the entry
  // document. Status 200, or 404 only if the table lacks even the entry
  // document, 500 if a stored asset does not decompress.
  AssetResponse respond(std::string_view url_path) const;

 private:
  const AssetEntry* resolve(std::string_view path) const;

  AssetTable assets_;
  std::string page_origin_;
  std::vector<PolicyHash> global_hashes_;
  DocumentHashes document_hashes_;
  NonceSource nonces_;
};

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace nuvra
