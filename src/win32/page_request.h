// The program's answer to each request of the page origin. A request that the
// web view's handler leaves without a response is fetched from the network,
// at the page origin's address on the loopback: whatever answered there would
// run at the page origin, with the bridge and its key. So every request gets a
// response of ours, the page server's or an error made ahead of time.
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <string>

#include "core/platform/page_view.h"

namespace nuvra::win32 {

class PageRequestAnswerer {
 public:
  // Makes the error response now; throws std::runtime_error when it cannot.
  PageRequestAnswerer(ICoreWebView2Environment& environment, std::wstring origin, PageClient& client);

  // Sets the page server's response to the request in `args`, or the error
  // response when that cannot be made or set. False when not even the error
  // response could be set: the request is left to the network.
  bool answer(ICoreWebView2WebResourceRequestedEventArgs& args) const;

 private:
  // The page server's response to the request, or nothing.
  Microsoft::WRL::ComPtr<ICoreWebView2WebResourceResponse> own_response(
      ICoreWebView2WebResourceRequestedEventArgs& args) const;

  Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment_;
  std::wstring origin_;
  PageClient& client_;
  Microsoft::WRL::ComPtr<ICoreWebView2WebResourceResponse> error_response_;
};

}  // namespace nuvra::win32
