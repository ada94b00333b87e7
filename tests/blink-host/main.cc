// The host of the Windows page for the headless-Chromium tests: the real core
// with the Linux platform parts, serving the page at the Windows origin with
// the WebView2 transport, and speaking to the harness in JSON lines over
// standard input and output (see json_lines_page_view.h). The window is a
// stand-in; it is not what these tests are about. Ends when its input does.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "core/app/application.h"
#include "core/app/configuration.h"
#include "core/built_resources.h"
#include "core/test_support/fake_window.h"
#include "gtk/main_thread.h"
#include "json_lines_page_view.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/secret_service_protector.h"
#include "platform/linux/xdg_data_folder.h"

namespace {

struct Input {
  nuvra::blink_host::JsonLinesPageView* view;
  GMainLoop* loop;
  std::string pending;
};

gboolean read_input(gint fd, GIOCondition, gpointer data) {
  auto* input = static_cast<Input*>(data);
  char chunk[65536];
  const ssize_t got = read(fd, chunk, sizeof chunk);
  if (got <= 0) {
    g_main_loop_quit(input->loop);
    return G_SOURCE_REMOVE;
  }
  input->pending.append(chunk, static_cast<std::size_t>(got));
  for (std::size_t end = input->pending.find('\n'); end != std::string::npos; end = input->pending.find('\n')) {
    const std::string line = input->pending.substr(0, end);
    input->pending.erase(0, end + 1);
    input->view->hear(line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  using namespace nuvra;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  test_support::FakeWindow window;
  blink_host::JsonLinesPageView view([](std::string line) { std::cout << line << '\n' << std::flush; });
  gtk::GlibMainThread main_thread;
  XdgDataFolder data_folder;
  PosixFileSystem settings_files;
  SecretServiceProtector keyring;
  DbusNotifier notifier;
  Application app({window, view, main_thread, data_folder, settings_files, keyring, notifier, secure_random_fill,
                   page_origin::kLocalhostHttp},
                  {built_assets(), built_global_script_hash()});
  if (const Result<void> started = app.start(); !started) {
    std::cerr << started.error() << '\n';
    return 101;
  }
  Input input{&view, loop, {}};
  g_unix_fd_add(STDIN_FILENO, G_IO_IN, read_input, &input);
  g_main_loop_run(loop);
  app.end();
  g_main_loop_unref(loop);
  return 0;
}
