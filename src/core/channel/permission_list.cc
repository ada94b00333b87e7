/*
 * Decides which host operations a page may call, from one fixed table that gives each service its
 * granted and its withheld names. The constructor flattens the granted names into grants_, which
 * only feeds grants(); admits and knows look in the table itself through find_service. admits also
 * weighs the caller's window and page, while knows looks at the names alone. A change to the table
 * therefore reaches all three answers.
 */
#include "core/channel/permission_list.h"

#include <algorithm>

#include "core/identity.h"

namespace nuvra {
namespace {

using Names = std::vector<std::string_view>;

// Per service: the operations granted to the page, then the operations the
// host knows of but withholds (everything that changes the window or creates
// new windows and web views, among others).
struct ServiceOperations {
  // The views refer to string literals, which last as long as the program, so the copies in
  // grants_ stay valid without owning any text.
  std::string_view service;
  Names granted;
  Names withheld;
};

// clang-format off
const std::vector<ServiceOperations>& catalogue() {
  // Built on the first call and never changed afterwards, so references and pointers into it stay
  // good. The list a name stands in decides its fate: under granted it is admitted and known,
  // under withheld it is known only, and in neither it is unknown. A name put in both would be
  // admitted, because admits reads only the granted list.
  static const std::vector<ServiceOperations> services = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
        "supports_multiple_windows", "version"},
       {"app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"},
       {}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {}},
      {"resources", {"close"}, {}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"},
       {}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "reparent",
        "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "webview_close", "webview_hide", "webview_show"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_always_on_top", "theme", "title"},
       {"center", "close", "create", "destroy", "hide", "maximize", "minimize", "request_user_attention",
        "set_always_on_bottom", "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
        "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
        "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
        "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow", "set_size",
        "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
        "unmaximize", "unminimize"}},
  };
  return services;
}
// clang-format on

const ServiceOperations* find_service(std::string_view service) {
  // Compares whole names, case included, by scanning the eleven services. The result points into
  // the static table, so callers may keep it; nullptr means there is no such service.
  auto found = std::ranges::find(catalogue(), service, &ServiceOperations::service);
  return found == catalogue().end() ? nullptr : &*found;
}

// Whole names only: "set" does not match "set_size".
bool contains(const Names& names, std::string_view name) { return std::ranges::find(names, name) != names.end(); }

}  // namespace

PermissionList::PermissionList() {
  for (const ServiceOperations& entry : catalogue()) {
    // Follows the table's order, which is what keeps the operations of one service together in
    // grants().
    for (std::string_view name : entry.granted) grants_.push_back({entry.service, name});
  }
}

bool PermissionList::admits(std::string_view service, std::string_view operation, std::string_view window_label,
                            bool from_own_page) const {
  // The caller is checked before any name is looked up, so a remote page or another window is
  // refused whatever it asks for. The label must match exactly: "Main" and an empty label both
  // fail.
  if (!from_own_page || window_label != main_window::kLabel) return false;
  const ServiceOperations* entry = find_service(service);
  // An unknown service gives a null entry and so false. The withheld list is not consulted:
  // "window" with "set_size" ends here as false, although knows returns true for it.
  return entry && contains(entry->granted, operation);
}

bool PermissionList::knows(std::string_view service, std::string_view operation) const {
  const ServiceOperations* entry = find_service(service);
  // Takes no account of the caller, so true here does not mean that the call may be made; only
  // admits tells that.
  return entry && (contains(entry->granted, operation) || contains(entry->withheld, operation));
}

}  // namespace nuvra
