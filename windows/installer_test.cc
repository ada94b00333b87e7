// The installer, run silently as a user would script it: the program, its
// loader and the uninstaller land in the per-user programs folder, the
// Start-menu shortcut carries the program's identity, Apps & features lists
// it, and the uninstaller takes all of that away again but leaves the user's
// settings where they were.
#include <windows.h>

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/wide_text.h"

namespace nuvra {
namespace {

using Microsoft::WRL::ComPtr;
namespace fs = std::filesystem;

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.nuvraos.tasks";
// Generous: Wine can take many seconds for the first run of a program.
constexpr DWORD kPatienceMs = 180'000;

fs::path beside_this_test(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path() / name;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  SHGetKnownFolderPath(id, 0, nullptr, &path);
  fs::path folder(path ? path : L"");
  CoTaskMemFree(path);
  return folder;
}

DWORD run(const fs::path& program, const std::wstring& arguments) {
  std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start " << program.string() << ": " << system_message(GetLastError());
    return ~0u;
  }
  CloseHandle(process.hThread);
  DWORD exit_code = ~0u;
  if (WaitForSingleObject(process.hProcess, kPatienceMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  return exit_code;
}

std::optional<std::wstring> registry_text(const wchar_t* value) {
  wchar_t text[1024];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

struct Shortcut {
  std::wstring target;
  // Nothing when this system's shell link keeps no properties at all (Wine 8
  // accepts them and forgets them), so there is nothing to read back.
  std::optional<std::wstring> identity;
};

Shortcut read_shortcut(const fs::path& file) {
  ComPtr<IShellLinkW> link;
  Shortcut shortcut;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(link.GetAddressOf())))) {
    return shortcut;
  }
  ComPtr<IPersistFile> persisted;
  link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(persisted.GetAddressOf()));
  if (!persisted || FAILED(persisted->Load(file.c_str(), STGM_READ))) return shortcut;
  wchar_t target[MAX_PATH] = {};
  link->GetPath(target, MAX_PATH, nullptr, 0);
  shortcut.target = target;
  ComPtr<IPropertyStore> properties;
  link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(properties.GetAddressOf()));
  PROPVARIANT value;
  PropVariantInit(&value);
  const HRESULT read = properties ? properties->GetValue(PKEY_AppUserModel_ID, &value) : E_NOINTERFACE;
  if (read != E_NOTIMPL) shortcut.identity = SUCCEEDED(read) && value.vt == VT_LPWSTR ? value.pwszVal : L"";
  PropVariantClear(&value);
  return shortcut;
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Installer : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Never on a machine where the program is installed for real: the test
    // would uninstall it.
    if (registry_text(L"DisplayName")) GTEST_SKIP() << "Nuvra OS Tasks is installed for this user";
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(Installer, InstallsForTheUserAndUninstallsAllButTheSettings) {
  const fs::path installed = known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Nuvra OS Tasks";
  const fs::path shortcut = known_folder(FOLDERID_Programs) / L"Nuvra OS Tasks.lnk";
  const fs::path settings = known_folder(FOLDERID_RoamingAppData) / L"com.nuvraos.tasks" / L"settings.json";
  const fs::path uninstaller = installed / L"Uninstall Nuvra OS Tasks.exe";

  ASSERT_EQ(run(beside_this_test(L"Nuvra OS Tasks Setup 0.1.0.exe"), L"/S"), 0u);
  for (const wchar_t* file : {L"nuvra-os-tasks.exe", L"WebView2Loader.dll", L"Uninstall Nuvra OS Tasks.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(installed / file)) << to_utf8(file);
  }
  const Shortcut read = read_shortcut(shortcut);
  EXPECT_TRUE(fs::equivalent(read.target, installed / L"nuvra-os-tasks.exe")) << to_utf8(read.target);
  if (read.identity) {
    EXPECT_EQ(*read.identity, L"com.nuvraos.tasks");
  } else {
    std::cout << "[ NOTE     ] this system's shortcuts keep no properties: the identity cannot be read back\n";
  }
  EXPECT_EQ(registry_text(L"DisplayName"), L"Nuvra OS Tasks");
  EXPECT_EQ(registry_text(L"DisplayVersion"), L"0.1.0");
  EXPECT_EQ(registry_text(L"Publisher"), L"Nuvra OS");
  EXPECT_EQ(registry_text(L"UninstallString"), L"\"" + uninstaller.wstring() + L"\"");

  // What the program would have written meanwhile; a real one stays as it is.
  const bool made_settings = !fs::exists(settings);
  if (made_settings) {
    fs::create_directories(settings.parent_path());
    std::ofstream(settings, std::ios::binary) << R"({"serviceUrl":"https://example.test"})";
  }
  const std::string settings_before = contents(settings);

  ASSERT_EQ(run(uninstaller, L"/S"), 0u);
  // The uninstaller runs on from a copy of itself, to be able to remove its
  // own file: wait for the folder to go.
  for (DWORD waited = 0; fs::exists(installed) && waited < kPatienceMs; waited += 200) Sleep(200);
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(registry_text(L"DisplayName"), std::nullopt);
  EXPECT_EQ(contents(settings), settings_before) << "the settings survive";

  if (made_settings) fs::remove_all(settings.parent_path());
}

// A running copy of the program, as the installer finds it: a window of the
// program's class, on a thread of its own, that records being asked to close.
class RunningCopy {
 public:
  RunningCopy() {
    thread_ = std::thread([this] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message == WM_CLOSE) {
          reinterpret_cast<RunningCopy*>(GetWindowLongPtrW(window, GWLP_USERDATA))->asked_to_close = true;
          DestroyWindow(window);
          PostQuitMessage(0);
          return 0;
        }
        return DefWindowProcW(window, message, w, l);
      };
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"com.nuvraos.tasks.main";
      RegisterClassW(&window_class);
      const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Nuvra OS Tasks", WS_OVERLAPPEDWINDOW, 0, 0,
                                          100, 100, nullptr, nullptr, window_class.hInstance, nullptr);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      thread_id_ = GetCurrentThreadId();
      ready = true;
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    while (!ready) Sleep(10);
  }
  ~RunningCopy() {
    if (!asked_to_close) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

  std::atomic<bool> ready{false};
  std::atomic<bool> asked_to_close{false};

 private:
  DWORD thread_id_ = 0;
  std::thread thread_;
};

TEST_F(Installer, AsksARunningCopyToCloseBeforeReplacingIt) {
  const fs::path uninstaller =
      known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Nuvra OS Tasks" / L"Uninstall Nuvra OS Tasks.exe";
  {
    RunningCopy running;
    EXPECT_EQ(run(beside_this_test(L"Nuvra OS Tasks Setup 0.1.0.exe"), L"/S"), 0u);
    EXPECT_TRUE(running.asked_to_close);
  }
  ASSERT_EQ(run(uninstaller, L"/S"), 0u);
  for (DWORD waited = 0; fs::exists(uninstaller) && waited < kPatienceMs; waited += 200) Sleep(200);
}

}  // namespace
}  // namespace nuvra
