// How a start-up failure ends the program: the message on the standard error
// stream and exit code 101.
#pragma once

#include <string>

namespace nuvra::win32 {

inline constexpr int kStartupFailure = 101;

[[noreturn]] void fail_start(const std::string& message);

// A program without a console has no visible error stream: a missing
// WebView2 Runtime, the failure a user will actually meet, is also told in a
// message box, before the process ends as above.
[[noreturn]] void fail_start_without_runtime(const std::string& message);

}  // namespace nuvra::win32
