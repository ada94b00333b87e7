#include "win32/edge_guard.h"

#include <atomic>
#include <exception>
#include <string>

#include "core/error_stream.h"
#include "win32/startup_failure.h"

namespace nuvra::win32 {
namespace {

std::atomic<bool> loop_running{false};

// The reason of the exception being handled.
std::string current_reason() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown exception";
  }
}

}  // namespace

void mark_loop_running() { loop_running = true; }

bool loop_is_running() { return loop_running; }

void stopped_at_edge(std::string_view edge) noexcept {
  std::string message;
  try {
    message = current_reason() + " in " + std::string(edge);
    if (!loop_running) fail_start(kRunFailed + message);
    write_error_line("dropped the work of one call: " + message);
  } catch (...) {
    // Not even the message could be made: the call's work is dropped all the same.
  }
}

}  // namespace nuvra::win32
