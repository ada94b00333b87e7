/*
 * Binds two functions of the WebView2 loader library at run time, so a missing library becomes an
 * exception the program can report rather than a refusal by Windows to start it. Once constructed,
 * both pointers are set and stay valid until the destructor unloads the library.
 */
#include "win32/webview2_loader.h"

#include <stdexcept>

#include "platform/win32/wide_text.h"

namespace nuvra::win32 {

WebView2Loader::WebView2Loader() {
  library_ = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (!library_) {
    throw std::runtime_error("cannot load WebView2Loader.dll beside the program: " + system_message(GetLastError()));
  }
  create_ = reinterpret_cast<decltype(create_)>(
      reinterpret_cast<void*>(GetProcAddress(library_, "CreateCoreWebView2EnvironmentWithOptions")));
  version_ = reinterpret_cast<decltype(version_)>(
      reinterpret_cast<void*>(GetProcAddress(library_, "GetAvailableCoreWebView2BrowserVersionString")));
  if (!create_ || !version_) {
    // The destructor does not run for an object whose constructor throws, so the library is
    // released here.
    FreeLibrary(library_);
    throw std::runtime_error("WebView2Loader.dll beside the program lacks its functions");
  }
}

WebView2Loader::~WebView2Loader() { FreeLibrary(library_); }

std::optional<std::wstring> WebView2Loader::runtime_version() const {
  LPWSTR version = nullptr;
  if (FAILED(version_(nullptr, &version)) || !version) return std::nullopt;
  std::wstring text(version);
  CoTaskMemFree(version);
  return text;
}

HRESULT WebView2Loader::create_environment(const std::wstring& profile_folder,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  // The first null selects the installed Runtime instead of a fixed browser folder; the second
  // leaves the environment's options at their defaults.
  return create_(nullptr, profile_folder.c_str(), nullptr, done);
}

bool means_no_runtime(HRESULT result) { return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); }

}  // namespace nuvra::win32
