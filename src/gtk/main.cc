// Nuvra OS Tasks on GTK: the toolkit, the platform parts, and the main loop.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app/application.h"
#include "core/app/configuration.h"
#include "core/built_resources.h"
#include "core/error_stream.h"
#include "core/identity.h"
#include "gtk/main_thread.h"
#include "gtk/main_window.h"
#include "gtk/page_view.h"
#include "gtk/process_end.h"
#include "platform/linux/dbus_notifier.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/secret_service_protector.h"
#include "platform/linux/xdg_data_folder.h"

namespace {

constexpr int kStartupFailure = 101;
constexpr int kNormalEnd = 0;

[[noreturn]] void fail(const std::string& message) {
  nuvra::write_error_line(message);
  std::exit(kStartupFailure);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nuvra;

  // One name on the desktop, the WM_CLASS and Wayland app id that docks match
  // to the desktop file. The class goes in as the toolkit's own option: it
  // names a window as soon as the display opens, before any call could.
  const std::string identifier(identity::kIdentifier);
  g_set_prgname(identifier.c_str());
  g_set_application_name(std::string(identity::kProductName).c_str());
  std::string class_option = "--class=" + identifier;
  std::vector<char*> toolkit_args(argv, argv + argc);
  toolkit_args.insert(toolkit_args.begin() + 1, class_option.data());
  toolkit_args.push_back(nullptr);
  int toolkit_argc = argc + 1;
  char** toolkit_argv = toolkit_args.data();
  // X first, wherever DISPLAY reaches an X server, XWayland in GNOME and KDE
  // Wayland sessions included: there the window manager keeps a window above
  // others on request, which Pin needs and Wayland has no request for. Wayland
  // alone serves where no X server answers; Pin then says it is not available.
  // An explicit GDK_BACKEND still wins.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(&toolkit_argc, &toolkit_argv)) fail("failed to run application: cannot open a display");

  gtk::MainWindow window;
  gtk::PageView view(window);
  gtk::GlibMainThread main_thread;
  XdgDataFolder data_folder;
  PosixFileSystem settings_files;
  SecretServiceProtector keyring(SecretServiceProtector::kDefaultTimeOut, &settings_files);
  DbusNotifier notifier;
  Application app({window, view, main_thread, data_folder, settings_files, keyring, notifier, secure_random_fill,
                   page_origin::kCustomScheme},
                  {built_assets(), built_global_script_hash()});
  if (const Result<void> started = app.start(); !started) fail(started.error());

  g_signal_connect(window.native(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A session that ends asks with a signal, or takes the display away: end as
  // if the window were closed.
  gtk::quit_main_loop_on_signals();
  gtk::finish_when_display_lost([&app] { app.end(); }, kNormalEnd);

  gtk_main();

  gtk::exit_on_signals_while_ending(kNormalEnd);
  app.end();
  return kNormalEnd;
}
