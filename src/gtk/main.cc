// Nuvra OS Tasks on GTK: start-up, the one window, and the end of the run.
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/built_resources.h"
#include "core/identity.h"
#include "core/channel/call_channel.h"
#include "core/channel/permission_list.h"
#include "core/hosting/page_server.h"
#include "core/notification/notification_service.h"
#include "core/secure_random.h"
#include "core/services/app_service.h"
#include "core/services/event_service.h"
#include "core/services/window_service.h"
#include "core/settings/store_service.h"
#include "core/settings/thread_timer.h"
#include "core/thread_pool.h"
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
  std::cerr << message << '\n';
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
  if (!gtk_init_check(&toolkit_argc, &toolkit_argv)) fail("failed to run application: cannot open a display");

  // Fixed configuration, complete before anything of the application exists.
  const PageServer page_server(AssetTable(built_assets()), gtk::kPageOrigin,
                               {PolicyHash{SourceKind::script, std::string(built_global_script_hash())}}, {},
                               [] { return secure_random_u64(); });
  CallChannel channel(PermissionList(), gtk::kPageOrigin);
  // Declared before the workers, so they outlive the tasks the workers still run.
  ThreadTimer settings_timer;
  XdgDataFolder data_folder;
  PosixFileSystem settings_files;
  SecretServiceProtector keyring;
  // Keyring calls, one at a time; the store's exit write makes a waiting one give up.
  ThreadPool keyring_lane(1);
  DbusNotifier notifier;
  ThreadPool workers(2);
  // One thread of its own: notifications reach the desktop in the order the
  // page raised them, and a slow notification server never holds up settings.
  ThreadPool notification_worker(1);

  // The program's own services, in registration order.
  StoreService store(workers, keyring_lane, data_folder, settings_files, settings_timer, keyring);
  NotificationService notification(notification_worker, notifier, find_executable_folder);
  std::vector<HostService*> registered = {&store, &notification};

  // Built-in services, in the order they come up, then the registered ones.
  std::unique_ptr<gtk::PageView> view;
  struct ViewEvents : PageEventSink {
    std::unique_ptr<gtk::PageView>* view;
    void deliver(const std::vector<std::int64_t>& ids, const Json& payload) override {
      if (*view) (*view)->deliver(ids, payload);
    }
  } view_events;
  view_events.view = &view;
  EventService events(view_events);
  gtk::MainWindow window([&events](bool focused) { events.emit(focused ? "focus" : "blur", nullptr); });
  WindowService window_service(window);
  AppService app;
  InertService path("path"), webview("webview"), resources("resources"), image("image"), menu("menu");
  for (HostService* service : std::initializer_list<HostService*>{&path, &events, &window_service, &webview, &app,
                                                                   &resources, &image, &menu}) {
    channel.add_service(*service);
  }
  for (HostService* service : registered) {
    if (auto error = service->initialize()) {
      fail("failed to initialize plugin `" + std::string(service->id()) + "`: " + *error);
    }
    channel.add_service(*service);
  }

  std::vector<std::string> page_scripts;
  for (HostService* service : registered) {
    if (auto script = service->page_script(); !script.empty()) page_scripts.push_back(std::move(script));
  }
  view = std::make_unique<gtk::PageView>(page_server, channel, events, std::move(page_scripts));
  g_signal_connect(window.native(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // A session that ends asks with a signal, or takes the display away: end as
  // if the window were closed.
  gtk::quit_main_loop_on_signals();
  gtk::finish_when_display_lost([&channel] { channel.shut_down_all(); }, kNormalEnd);
  window.show(view->widget());
  view->load();

  gtk_main();

  gtk::exit_on_signals_while_ending(kNormalEnd);
  channel.shut_down_all();
  return kNormalEnd;
}
