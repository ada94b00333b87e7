#include "win32/startup_failure.h"

#include <windows.h>

#include <cstdlib>
#include <thread>

#include "core/error_stream.h"
#include "core/identity.h"
#include "platform/win32/wide_text.h"

namespace nuvra::win32 {
namespace {

[[noreturn]] void end_start(const std::string& message, const std::wstring& explanation) {
  write_error_line(message);
  // The box runs on a thread of its own: its message loop must not hand this
  // thread's pending work (more callbacks of a failing web view) to the
  // program, which is ending.
  std::thread([&explanation] {
    const std::wstring product = to_wide(identity::kProductName);
    MessageBoxW(nullptr, explanation.c_str(), product.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }).join();
  std::exit(kStartupFailure);
}

}  // namespace

void fail_start(const std::string& message) {
  std::string reason = message.starts_with(kRunFailed) ? message.substr(sizeof kRunFailed - 1) : message;
  end_start(message, to_wide(identity::kProductName) + L" could not start: " + to_wide(reason) + L".");
}

void fail_start_without_runtime(const std::string& message) {
  const std::wstring product = to_wide(identity::kProductName);
  end_start(message, product +
                         L" needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
                         L"Install the WebView2 Runtime from Microsoft "
                         L"(https://go.microsoft.com/fwlink/p/?LinkId=2124703), then start " +
                         product + L" again.");
}

void fail_start_without_loader(const std::string& message) {
  const std::wstring product = to_wide(identity::kProductName);
  end_start(message, product + L" cannot start: its part WebView2Loader.dll is missing or damaged.\n\nInstall " +
                         product + L" again to repair it.");
}

}  // namespace nuvra::win32
