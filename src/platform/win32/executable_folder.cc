/*
 * Asks for the running module's path, opens that file, reads back its final name and cuts off the
 * file name. The two path calls report a short buffer differently, so each has its own way of
 * growing it.
 */
#include "platform/win32/executable_folder.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace nuvra {
namespace {

// Reads the thread's last error, so no other system call may come between the failed step and
// this.
Failure failure(const char* step) { return {std::string(step) + ": " + system_message(GetLastError())}; }

// GetFinalPathNameByHandleW answers an extended-length path; the folder is
// named as the user sees it.
std::wstring without_extended_prefix(std::wstring path) {
  // Tested first, since the shorter prefix matches it too: \\?\UNC\server\share becomes
  // \\server\share, and \\?\C:\x becomes C:\x.
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

Result<std::string> find_executable_folder() {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) return failure("GetModuleFileNameW");
    // A cut-off path answers the whole buffer size, so only a smaller length is a complete path.
    // Otherwise the buffer doubles, from 260 to 520 and on.
    if (length < module.size()) {
      module.resize(length);
      break;
    }
    module.resize(module.size() * 2);
  }
  // The file's final path: links resolved and every name in its stored case.
  const HANDLE file = CreateFileW(module.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return failure("CreateFileW");
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length =
      GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
  // A short buffer answers the size needed with the terminating zero, a sufficient one the length
  // without it: 301 and then 300 for a path of 300 characters.
  if (length >= final_path.size()) {
    final_path.resize(length);
    length = GetFinalPathNameByHandleW(file, final_path.data(), length, FILE_NAME_NORMALIZED);
  }
  // Kept because CloseHandle may replace the last error.
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (length == 0 || length >= final_path.size()) {
    SetLastError(error);
    return failure("GetFinalPathNameByHandleW");
  }
  final_path.resize(length);
  const std::wstring path = without_extended_prefix(final_path);
  return to_utf8(path.substr(0, path.find_last_of(L'\\')));
}

}  // namespace nuvra
