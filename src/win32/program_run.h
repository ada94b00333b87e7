// Test support: the real program run to its end in a process of its own, its
// message box (if it shows one) read and closed as a user would.
#pragma once

#include <windows.h>

#include <string>

namespace nuvra::win32 {

struct ProgramRun {
  bool ended = false;  // false: still running after the patience given, then ended by force
  DWORD exit_code = 0;
  std::string errors;  // what it wrote to standard error
  bool showed_box = false;
  std::wstring box_title;
  std::wstring box_text;
};

// Runs `command` and waits up to `patience_ms` for it to end, pressing OK in
// the first message box it shows.
ProgramRun run_program(std::wstring command, DWORD patience_ms);

// The file `name` in the folder of the running test executable.
std::wstring beside_this_test(const wchar_t* name);

}  // namespace nuvra::win32
