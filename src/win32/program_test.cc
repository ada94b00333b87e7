// The real program where no WebView2 Runtime is installed (as under Wine):
// a message box tells the user what is missing, the error stream says why
// the start failed, and the process ends with exit code 101 once the box is
// closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/wide_text.h"
#include "win32/program_run.h"

namespace nuvra::win32 {
namespace {

// Generous: the first start of a Wine program can take many seconds.
constexpr DWORD kPatienceMs = 120'000;

// Whether a WebView2 Runtime is installed here, as the program's loader sees it.
bool runtime_installed() {
  const HMODULE loader = LoadLibraryW(beside_this_test(L"WebView2Loader.dll").c_str());
  if (!loader) return false;
  using VersionQuery = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
  const auto query = reinterpret_cast<VersionQuery>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  LPWSTR version = nullptr;
  const bool installed = query && SUCCEEDED(query(nullptr, &version)) && version;
  CoTaskMemFree(version);
  FreeLibrary(loader);
  return installed;
}

TEST(Program, WithoutTheRuntimeSaysSoAndEndsWith101) {
  if (runtime_installed()) GTEST_SKIP() << "a WebView2 Runtime is installed here";
  const ProgramRun run = run_program(L"\"" + beside_this_test(L"nuvra-os-tasks.exe") + L"\"", kPatienceMs);
  ASSERT_TRUE(run.showed_box) << "ended without a message box";
  EXPECT_EQ(run.box_title, L"Nuvra OS Tasks");
  EXPECT_NE(run.box_text.find(L"needs the Microsoft Edge WebView2 Runtime"), std::wstring::npos)
      << to_utf8(run.box_text);
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.exit_code, 101u);
  EXPECT_NE(run.errors.find("failed to run application: the Microsoft Edge WebView2 Runtime is not installed"),
            std::string::npos)
      << run.errors;
}

}  // namespace
}  // namespace nuvra::win32
