// The WebView2 loader library that ships beside the program: it finds the
// WebView2 Runtime installed on the system and starts its browser processes.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <optional>
#include <string>

namespace nuvra::win32 {

class WebView2Loader {
 public:
  // Loads WebView2Loader.dll from the executable's own folder, never from the
  // search path. Throws std::runtime_error with the system's message.
  WebView2Loader();
  ~WebView2Loader();
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;

  // The installed Runtime's version, or nothing when no Runtime is installed.
  std::optional<std::wstring> runtime_version() const;

  // Starts creating the environment whose browser profile is in
  // `profile_folder`; `done` hears the outcome on this thread's message loop.
  HRESULT create_environment(const std::wstring& profile_folder,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  HMODULE library_ = nullptr;
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_ = nullptr;
  decltype(&GetAvailableCoreWebView2BrowserVersionString) version_ = nullptr;
};

// Whether `result` says that no Runtime is installed.
bool means_no_runtime(HRESULT result);

}  // namespace nuvra::win32
