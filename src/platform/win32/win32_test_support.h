// Tests that need a second process start this same test program with one
// test selected and a variable that tells that test what to do.
#pragma once

#include <windows.h>

#include <string>

namespace nuvra::test_support {

// The running test program's full path.
inline std::wstring own_program() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Starts `program` running the tests matching `filter`, with `variable` set
// to `value`. Answers the process handle, to be waited for or killed and
// closed by the caller; null on failure.
inline HANDLE start_test_process(const std::wstring& program, const wchar_t* filter, const wchar_t* variable,
                                 const std::wstring& value) {
  std::wstring command = L"\"" + program + L"\" --gtest_filter=" + filter;
  SetEnvironmentVariableW(variable, value.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(variable, nullptr);
  if (!started) return nullptr;
  CloseHandle(process.hThread);
  return process.hProcess;
}

}  // namespace nuvra::test_support
