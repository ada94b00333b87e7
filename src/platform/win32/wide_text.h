// Conversions between the program's UTF-8 text and Windows' UTF-16 text.
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// The system's message for a Win32 error code, in UTF-8, without the line end.
std::string system_message(unsigned long error);

}  // namespace nuvra
