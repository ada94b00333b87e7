// Exceptions stop where Windows or the web view call into the program (a
// window procedure, a COM callback): nothing may unwind through their frames.
#pragma once

#include <string_view>

namespace nuvra::win32 {

// From now on the message loop runs: an exception stopped at an edge drops
// the one call's work. Until then it ends the run as a start-up failure.
void mark_loop_running();
bool loop_is_running();

// An exception stopped at `edge` ("the window procedure", ...): writes why to
// the error stream, then ends the start or carries on as above.
void stopped_at_edge(std::string_view edge) noexcept;

}  // namespace nuvra::win32
