#include "win32/startup_failure.h"

#include <windows.h>

#include <cstdlib>
#include <iostream>

#include "core/identity.h"
#include "platform/win32/wide_text.h"

namespace nuvra::win32 {

void fail_start(const std::string& message) {
  std::cerr << message << std::endl;
  std::exit(kStartupFailure);
}

void fail_start_without_runtime(const std::string& message) {
  std::cerr << message << std::endl;
  const std::wstring product = to_wide(identity::kProductName);
  const std::wstring text =
      product +
      L" needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
      L"Install the WebView2 Runtime from Microsoft (https://go.microsoft.com/fwlink/p/?LinkId=2124703), "
      L"then start " +
      product + L" again.";
  MessageBoxW(nullptr, text.c_str(), product.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::exit(kStartupFailure);
}

}  // namespace nuvra::win32
