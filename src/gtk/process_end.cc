#include "gtk/process_end.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>

namespace nuvra::gtk {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Time left to a shut-down that a signal interrupts: the exit write usually
// takes milliseconds, and a session that ends waits for no one for long.
constexpr unsigned kGraceSeconds = 1;

volatile std::sig_atomic_t exit_code_while_ending = 0;
volatile std::sig_atomic_t signalled_while_ending = 0;

void exit_now(int) { _exit(exit_code_while_ending); }

void on_signal_while_ending(int) {
  if (signalled_while_ending) _exit(exit_code_while_ending);
  signalled_while_ending = 1;
  alarm(kGraceSeconds);
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

std::function<void()>* finish_on_display_loss = nullptr;
int exit_code_on_display_loss = 0;

int on_display_lost(Display*) {
  // Xlib ends the process if this returns, so it never does.
  if (finish_on_display_loss) (*finish_on_display_loss)();
  _exit(exit_code_on_display_loss);
}

}  // namespace

void quit_main_loop_on_signals() {
  for (int signal : kEndingSignals) {
    g_unix_signal_add(
        signal,
        +[](gpointer) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
}

void exit_on_signals_while_ending(int exit_code) {
  exit_code_while_ending = exit_code;
  handle(SIGALRM, exit_now);
  for (int signal : kEndingSignals) handle(signal, on_signal_while_ending);
}

void finish_when_display_lost(std::function<void()> finish, int exit_code) {
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return;
  // Kept for the rest of the process: Xlib may call the handler at any time.
  finish_on_display_loss = new std::function<void()>(std::move(finish));
  exit_code_on_display_loss = exit_code;
  XSetIOErrorHandler(on_display_lost);
}

}  // namespace nuvra::gtk
