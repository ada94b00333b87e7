// The real program where no WebView2 Runtime is installed (as under Wine):
// a message box tells the user what is missing, the error stream says why
// the start failed, and the process ends with exit code 101 once the box is
// closed.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace nuvra {
namespace {

// Generous: the first start of a Wine program can take many seconds.
constexpr DWORD kPatienceMs = 120'000;

std::wstring beside_this_test(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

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

struct Search {
  DWORD process;
  HWND found = nullptr;
};

// The process's message box: a top-level dialog window of that process.
HWND message_box_of(DWORD process) {
  Search search{process};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* search = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t window_class[16] = {};
        GetClassNameW(window, window_class, 16);
        if (owner != search->process || std::wstring(window_class) != L"#32770" || !IsWindowVisible(window)) {
          return TRUE;
        }
        search->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring text_of(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

TEST(Program, WithoutTheRuntimeSaysSoAndEndsWith101) {
  if (runtime_installed()) GTEST_SKIP() << "a WebView2 Runtime is installed here";
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE error_read = nullptr;
  HANDLE error_write = nullptr;
  ASSERT_TRUE(CreatePipe(&error_read, &error_write, &inheritable, 1 << 16));
  SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error_write;
  std::wstring command = L"\"" + beside_this_test(L"nuvra-os-tasks.exe") + L"\"";
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
      << system_message(GetLastError());
  CloseHandle(error_write);
  CloseHandle(process.hThread);
  // A failed check leaves no program behind.
  const struct EndedWithTheTest {
    HANDLE process;
    ~EndedWithTheTest() {
      if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
      CloseHandle(process);
    }
  } ended{process.hProcess};

  HWND box = nullptr;
  for (DWORD waited = 0; !box && waited < kPatienceMs; waited += 100) {
    // The box waits for the user: the process must still be running.
    ASSERT_EQ(WaitForSingleObject(process.hProcess, 100), WAIT_TIMEOUT) << "ended without a message box";
    box = message_box_of(process.dwProcessId);
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(text_of(box), L"Nuvra OS Tasks");
  const std::wstring message = text_of(GetDlgItem(box, 0xFFFF));
  EXPECT_NE(message.find(L"needs the Microsoft Edge WebView2 Runtime"), std::wstring::npos) << to_utf8(message);

  PostMessageW(box, WM_COMMAND, IDOK, 0);
  ASSERT_EQ(WaitForSingleObject(process.hProcess, kPatienceMs), WAIT_OBJECT_0);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 101u);

  // What the program wrote is in the pipe now. Reading to the pipe's end
  // could wait for ever: a process Wine starts for the desktop may have
  // inherited the write end.
  std::string errors;
  DWORD waiting = 0;
  while (PeekNamedPipe(error_read, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    std::string chunk(waiting, '\0');
    DWORD read = 0;
    if (!ReadFile(error_read, chunk.data(), waiting, &read, nullptr)) break;
    errors.append(chunk, 0, read);
  }
  CloseHandle(error_read);
  EXPECT_NE(errors.find("failed to run application: the Microsoft Edge WebView2 Runtime is not installed"),
            std::string::npos)
      << errors;
}

}  // namespace
}  // namespace nuvra
