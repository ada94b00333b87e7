#include "core/app/application.h"

#include <initializer_list>

#include "core/app/configuration.h"
#include "core/app/service_startup.h"
#include "core/channel/permission_list.h"
#include "core/identity.h"
#include "core/platform/secure_random.h"
#include "core/services/page_scripts.h"
#include "core/settings/settings_read_ahead.h"

namespace nuvra {

Application::Application(PlatformParts parts, PageContent page)
    : parts_(std::move(parts)),
      page_origin_(parts_.page_origin),
      page_server_(AssetTable(page.assets), page_origin_,
                   {PolicyHash{SourceKind::script, std::string(page.global_script_hash)}}, {},
                   [fill = parts_.secure_random] { return secure_random_u64(fill); }),
      channel_(PermissionList(), page_origin_),
      key_(secure_random_hex(32, parts_.secure_random)),
      store_(workers_, keyring_lane_, parts_.settings_folder, parts_.files, settings_timer_, parts_.secrets),
      notification_(notification_worker_, parts_.notifier, notification_timer_),
      window_service_(parts_.window) {}

Result<void> Application::start() {
  const std::initializer_list<HostService*> built_in = {&path_, &events_,    &window_service_, &webview_,
                                                        &app_,  &resources_, &image_,          &menu_};
  const std::initializer_list<HostService*> registered = {&store_, &notification_};
  if (Result<void> up = bring_up_services(channel_, built_in, registered); !up) return up;

  std::vector<std::string> scripts = {bridge_script(key_, parts_.page_view.bridge_transport()),
                                      metadata_script(main_window::kLabel, main_window::kLabel),
                                      settings_read_ahead_script(page_settings::kStoreFile)};
  for (std::string& script : collect_page_scripts(registered)) scripts.push_back(std::move(script));
  parts_.page_view.open(page_origin_, std::move(scripts), *this);
  // The engine starts its page process at the first load: asked for before the window is shown, that start
  // runs while the window maps and draws.
  parts_.page_view.load(page_origin_ + "/" + std::string(main_window::kUrl));
  parts_.window.show([this](bool focused) { events_.emit(focused ? "focus" : "blur", nullptr); });
  return {};
}

void Application::end() { channel_.shut_down_all(); }

AssetResponse Application::respond(std::string_view url_path) const { return page_server_.respond(url_path); }

void Application::receive(std::string_view message, bool on_own_page, std::function<void(std::string)> answer) {
  // Services answer from their workers too; the page hears every answer on the main thread.
  auto answer_on_main_thread = [&main_thread = parts_.main_thread,
                                answer = std::move(answer)](std::string text) mutable {
    main_thread.post([answer = std::move(answer), text = std::move(text)] { answer(text); });
  };
  channel_.receive(message, key_, main_window::kLabel, on_own_page, std::move(answer_on_main_thread));
}

void Application::document_changed() {
  events_.reset();
  // The settings file and the keyring are read while the page's script loads, not after it asks. Not
  // earlier: the engine's own start-up on the main thread must be over before the keyring's client
  // starts on another (two threads first using one GLib type at once can deadlock).
  store_.open_ahead(std::string(page_settings::kStoreFile));
}

void Application::deliver(const std::vector<std::int64_t>& handler_ids, const Json& payload) {
  parts_.page_view.run_script(event_delivery_script(key_, handler_ids, payload));
}

}  // namespace nuvra
