// The host from start-up to the end of the run. A backend creates its platform
// parts, hands them over, runs its own event loop between `start` and `end`,
// and reports a start-up failure itself (exit code 101).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel/call_channel.h"
#include "core/hosting/asset_table.h"
#include "core/hosting/page_server.h"
#include "core/notification/notification_service.h"
#include "core/platform/app_data_folder.h"
#include "core/platform/file_system.h"
#include "core/platform/main_thread.h"
#include "core/platform/notifier.h"
#include "core/platform/page_view.h"
#include "core/platform/secret_protector.h"
#include "core/platform/secure_random.h"
#include "core/platform/window.h"
#include "core/services/app_service.h"
#include "core/services/event_service.h"
#include "core/services/window_service.h"
#include "core/settings/store_service.h"
#include "core/settings/thread_timer.h"
#include "core/thread_pool.h"

namespace nuvra {

// What a backend implements, created before the application and kept until
// after it is gone. The window is created but not shown, the view not opened.
struct PlatformParts {
  WindowControl& window;
  PageView& page_view;
  MainThread& main_thread;
  const AppDataFolder& settings_folder;
  FileSystem& files;
  SecretProtector& secrets;
  Notifier& notifier;
  SecureRandomFill secure_random;
  // The origin the backend serves the page from (see configuration.h).
  std::string_view page_origin;
};

// The page the program carries: its asset table and the policy source of the
// one inline script trusted on every page.
struct PageContent {
  std::span<const AssetEntry> assets;
  std::string_view global_script_hash;
};

class Application final : private PageClient, private PageEventSink {
 public:
  // Builds the fixed configuration; nothing starts yet.
  Application(PlatformParts parts, PageContent page);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Brings up the built-in services, then the registered ones (settings
  // store, notification service), then opens the page view with its start-up
  // scripts, starts loading the entry document and shows the window. Fails
  // with the fatal message when a service cannot be brought up; nothing is
  // shown then. Main thread.
  Result<void> start();

  // The end of the run, once the event loop is over or the run must end
  // without it: every service shuts down, the last added first, so the
  // settings store makes its exit write. Later calls do nothing. Main thread.
  void end();

  // The services the page can reach, in the order they came up.
  const std::vector<HostService*>& services() const { return channel_.services(); }

 private:
  AssetResponse respond(std::string_view url_path) const override;
  void receive(std::string_view message, bool on_own_page, std::function<void(std::string)> answer) override;
  void document_changed() override;
  void deliver(const std::vector<std::int64_t>& handler_ids, const Json& payload) override;

  PlatformParts parts_;
  const std::string page_origin_;
  const PageServer page_server_;
  CallChannel channel_;
  // The per-launch secret every call carries; only the bridge in the page holds it.
  const std::string key_;

  // Declared before the workers, so it outlives the tasks the workers still run.
  ThreadTimer settings_timer_;
  // Keyring calls, one at a time; the store's exit write makes a waiting one give up.
  ThreadPool keyring_lane_{1};
  ThreadPool workers_{2};
  // Bounds each notification's wait for the desktop; declared before the
  // worker, whose tasks cancel its deadlines. A timer of its own: a slow
  // settings write never delays the answer that a notification was not shown.
  ThreadTimer notification_timer_;
  // One thread of its own: notifications reach the desktop in the order the
  // page raised them, and a slow notification server never holds up settings.
  ThreadPool notification_worker_{1};

  // The program's own services, in registration order.
  StoreService store_;
  NotificationService notification_;

  // The built-in services.
  EventService events_{*this};
  WindowService window_service_;
  AppService app_;
  InertService path_{"path"}, webview_{"webview"}, resources_{"resources"}, image_{"image"}, menu_{"menu"};
};

}  // namespace nuvra
