/*
 * Turns each intercepted request into a response object for the web view. The constructor builds
 * one error response up front and keeps it; answer() then asks own_response() for the page
 * client's reply and falls back to the stored one when it gets null, an exception or a failed
 * put_Response. The client is held by reference, so it must outlive this object.
 */
#include "win32/page_request.h"

#include <shlwapi.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "core/error_stream.h"
#include "platform/win32/wide_text.h"
#include "win32/page_origin.h"

namespace nuvra::win32 {
namespace {

using Microsoft::WRL::ComPtr;

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 404:
      return L"Not Found";
    // Covers 500 and every status not listed; only the phrase falls back, the number is passed on
    // unchanged.
    default:
      return L"Internal Server Error";
  }
}

// Nothing in it runs, and nothing keeps it.
constexpr wchar_t kErrorHeaders[] =
    L"Content-Type: text/plain; charset=utf-8\r\nContent-Security-Policy: default-src 'none'\r\n"
    L"Cache-Control: no-store\r\n";

}  // namespace

PageRequestAnswerer::PageRequestAnswerer(ICoreWebView2Environment& environment, std::wstring origin, PageClient& client)
    : environment_(&environment), origin_(std::move(origin)), client_(client) {
  const HRESULT made =
      environment_->CreateWebResourceResponse(nullptr, 500, reason_phrase(500), kErrorHeaders, &error_response_);
  if (FAILED(made) || !error_response_) {
    throw std::runtime_error("cannot make the page's error response: " +
                             system_message(static_cast<unsigned long>(made)));
  }
}

bool PageRequestAnswerer::answer(ICoreWebView2WebResourceRequestedEventArgs& args) const {
  // Declared outside the try so that an exception leaves it null and control reaches the error
  // response below.
  ComPtr<ICoreWebView2WebResourceResponse> response;
  try {
    response = own_response(args);
  } catch (const std::exception& error) {
    write_error_line(std::string("answered a request of the page with an error: ") + error.what());
  }
  if (response && SUCCEEDED(args.put_Response(response.Get()))) return true;
  return SUCCEEDED(args.put_Response(error_response_.Get()));
}

ComPtr<ICoreWebView2WebResourceResponse> PageRequestAnswerer::own_response(
    ICoreWebView2WebResourceRequestedEventArgs& args) const {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri_text = nullptr;
  // The order matters: request is dereferenced only once get_Request has succeeded.
  if (FAILED(args.get_Request(&request)) || FAILED(request->get_Uri(&uri_text))) return nullptr;
  const std::wstring uri = uri_text ? uri_text : L"";
  CoTaskMemFree(uri_text);
  // The filter admits the page origin alone; anything else gets the error.
  if (!is_at_origin(uri, origin_)) return nullptr;
  // The client gets what follows the origin, query included: "/app.js?v=1", or an empty text for
  // the bare origin.
  const AssetResponse answer = client_.respond(to_utf8(std::wstring_view(uri).substr(origin_.size())));
  ComPtr<IStream> body;
  // Attach takes over the reference the call returns; a plain assignment would add a second and
  // leak the stream. The stream holds its own copy of the bytes, so it may outlive answer.
  body.Attach(
      SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
  if (!body) return nullptr;
  std::wstring headers;
  for (const auto& [name, value] : answer.headers) headers += to_wide(name) + L": " + to_wide(value) + L"\r\n";
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (FAILED(environment_->CreateWebResourceResponse(body.Get(), answer.status, reason_phrase(answer.status),
                                                     headers.c_str(), &response))) {
    return nullptr;
  }
  return response;
}

}  // namespace nuvra::win32
