// How the run ends, whatever ends it: the window closing, a signal from the
// session, or the display going away. Each way makes the services' shut-down
// (the settings store's exit write) and ends with the exit code of a normal end.
#pragma once

#include <functional>

namespace nuvra::gtk {

// SIGTERM, SIGINT and SIGHUP end the main loop, as closing the window does.
void quit_main_loop_on_signals();

// For the time after the main loop, while the services shut down: SIGTERM,
// SIGINT or SIGHUP ends the process with `exit_code` within a second, and a
// second such signal at once. Nothing runs the main loop any more, so the
// loop's own handling would leave them unanswered.
void exit_on_signals_while_ending(int exit_code);

// When the connection to the X server is lost, runs `finish` and ends the
// process with `exit_code`, instead of GTK's exit with code 1 that skips the
// services' shut-down. Does nothing on other displays.
void finish_when_display_lost(std::function<void()> finish, int exit_code);

}  // namespace nuvra::gtk
