// The Windows toast document for one notification.
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

// A short, silent toast with the title on the first line, an empty second
// line and the body on the third. Windows 10 and later (major version 7 or
// higher, as RtlGetVersion reports it) get the adaptive "ToastGeneric"
// template; older systems the legacy "ToastText04" with the same three lines.
// Title and body are escaped, so any text shows exactly as given.
std::string toast_document(std::string_view title, std::string_view body, unsigned windows_major_version);

}  // namespace nuvra
