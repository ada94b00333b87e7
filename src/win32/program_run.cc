/*
 * Starts a program with its error stream on a pipe, then polls it every 100 milliseconds until it
 * ends or the patience runs out. Each round collects the error text and, until one has been found,
 * looks for a message box to read and confirm. A program that does not end is terminated, so the
 * exit code is read from a finished process either way.
 */
#include "win32/program_run.h"

#include "platform/win32/wide_text.h"

namespace nuvra::win32 {
namespace {

// Carries the wanted process into the EnumWindows callback and the window found back out, as the
// callback can capture nothing.
struct Search {
  DWORD process;
  HWND found = nullptr;
};

// The process's message box: a visible top-level dialog window of that process.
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
        // FALSE ends the enumeration at the first match.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring text_of(HWND window) {
  wchar_t text[2048] = {};
  GetWindowTextW(window, text, 2048);
  return text;
}

// What is in the pipe now. Reading to the pipe's end could wait for ever: a
// process Wine starts for the desktop may have inherited the write end.
std::string drained(HANDLE pipe) {
  std::string text;
  DWORD waiting = 0;
  // Asks for no more than is already waiting, so ReadFile does not block; a closed or empty pipe
  // ends the loop.
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    std::string chunk(waiting, '\0');
    DWORD read = 0;
    if (!ReadFile(pipe, chunk.data(), waiting, &read, nullptr)) break;
    text.append(chunk, 0, read);
  }
  return text;
}

}  // namespace

ProgramRun run_program(std::wstring command, DWORD patience_ms) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE error_read = nullptr;
  HANDLE error_write = nullptr;
  if (!CreatePipe(&error_read, &error_write, &inheritable, 1 << 20)) return run;
  // The child inherits every inheritable handle, so the read end is taken out and only the write
  // end passes to it.
  SetHandleInformation(error_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = error_write;
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The child has its own copy by now. Keeping this one would hold the pipe open after the child
  // has gone.
  CloseHandle(error_write);
  if (!started) {
    run.errors = "cannot start the program: " + system_message(GetLastError());
    CloseHandle(error_read);
    return run;
  }
  CloseHandle(process.hThread);
  // Counts only the waits: a patience of 120000 allows at most 1200 rounds, and 0 goes straight to
  // the forced end.
  for (DWORD waited = 0; !run.ended && waited < patience_ms; waited += 100) {
    run.ended = WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0;
    // Emptied in every round, as a program that fills the pipe would block in its write and never
    // end.
    run.errors += drained(error_read);
    if (run.ended || run.showed_box) continue;
    if (const HWND box = message_box_of(process.dwProcessId)) {
      run.showed_box = true;
      run.box_title = text_of(box);
      run.box_text = text_of(GetDlgItem(box, 0xFFFF));
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  // Termination is only requested here and finishes later, hence the wait before the exit code is
  // read; that code is then 1.
  if (!run.ended) TerminateProcess(process.hProcess, 1);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  // Picks up what was written after the last round's read.
  run.errors += drained(error_read);
  CloseHandle(process.hProcess);
  CloseHandle(error_read);
  return run;
}

std::wstring beside_this_test(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

}  // namespace nuvra::win32
