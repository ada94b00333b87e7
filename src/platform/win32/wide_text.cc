/*
 * Converts text with the Windows code page calls and turns system error codes into readable UTF-8.
 */
#include "platform/win32/wide_text.h"

#include <windows.h>

namespace nuvra {

std::wstring to_wide(std::string_view utf8) {
  // The system call fails on a length of zero, so empty text is answered first.
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. With an explicit length no terminator is
  // counted, so the size is that of the text alone.
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::string system_message(unsigned long error) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code the system has no text for, say 12345, becomes "error 12345".
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(error);
  // The system allocated the buffer, so it is freed here once copied; freeing null does nothing.
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  return to_utf8(text);
}

}  // namespace nuvra
