// How a start-up failure ends the program: the message on the standard error
// stream, a message box (a program without a console has no visible error
// stream), and exit code 101.
#pragma once

#include <string>

namespace nuvra::win32 {

inline constexpr int kStartupFailure = 101;
// What every start-up failure's message begins with.
inline constexpr char kRunFailed[] = "failed to run application: ";

// The box gives the reason.
[[noreturn]] void fail_start(const std::string& message);

// No WebView2 Runtime is installed: the box says where to get it.
[[noreturn]] void fail_start_without_runtime(const std::string& message);

// The loader library that ships beside the program is missing or damaged:
// the box asks for the program to be installed again.
[[noreturn]] void fail_start_without_loader(const std::string& message);

}  // namespace nuvra::win32
