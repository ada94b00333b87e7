// Whether an address the web view reports belongs to the page's origin.
#pragma once

#include <string_view>

namespace nuvra::win32 {

// True when `uri` is `origin` itself or an address below it: the origin
// followed by nothing, a path, a query or a fragment. WebView2 reports
// addresses in canonical form (lower-case scheme and host, no default port),
// so a text comparison is exact; a longer host or another port is another origin.
inline bool is_at_origin(std::wstring_view uri, std::wstring_view origin) {
  if (!uri.starts_with(origin)) return false;
  const std::wstring_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == L'/' || rest.front() == L'?' || rest.front() == L'#';
}

}  // namespace nuvra::win32
