/*
 * Answers a page's questions about its window from a table of small functions, and handles two
 * changes in code of their own. A caller asks implements() first and then call(), which replies
 * exactly once, before it returns. Queries ignore their arguments and always succeed; of the
 * changes, only setting always-on-top can report an error.
 */
#include "core/services/window_service.h"

#include <functional>
#include <map>

#include "core/identity.h"

namespace nuvra {
namespace {

Json size_json(PhysicalSize size) { return {{"width", size.width}, {"height", size.height}}; }

using Query = std::function<Json(const WindowControl&)>;

// Queries answered from the window as it is, or from its fixed definition.
const std::map<std::string_view, Query, std::less<>>& queries() {
  // Built once, on first use, and shared by all service instances. The keys are views of string
  // literals, which live as long as the program; a key made from a temporary string would dangle.
  static const std::map<std::string_view, Query, std::less<>> table = {
      {"is_always_on_top", [](const WindowControl& w) { return Json(w.always_on_top()); }},
      {"is_focused", [](const WindowControl& w) { return Json(w.focused()); }},
      {"is_visible", [](const WindowControl& w) { return Json(w.visible()); }},
      {"is_maximized", [](const WindowControl& w) { return Json(w.maximized()); }},
      {"is_minimized", [](const WindowControl& w) { return Json(w.minimized()); }},
      {"is_fullscreen", [](const WindowControl& w) { return Json(w.fullscreen()); }},
      {"scale_factor", [](const WindowControl& w) { return Json(w.scale_factor()); }},
      {"inner_size", [](const WindowControl& w) { return size_json(w.inner_size()); }},
      {"outer_size", [](const WindowControl& w) { return size_json(w.outer_size()); }},
      {"title", [](const WindowControl&) { return Json(main_window::kTitle); }},
      {"is_resizable", [](const WindowControl&) { return Json(main_window::kResizable); }},
      {"is_decorated", [](const WindowControl&) { return Json(main_window::kDecorations); }},
      {"is_closable", [](const WindowControl&) { return Json(main_window::kClosable); }},
      {"is_maximizable", [](const WindowControl&) { return Json(main_window::kMaximizable); }},
      {"is_minimizable", [](const WindowControl&) { return Json(main_window::kMinimizable); }},
      {"is_enabled", [](const WindowControl&) { return Json(true); }},
  };
  return table;
}

}  // namespace

// The two changes are not in the table, so their names stand both here and in call(); a new one
// has to be added in both places.
bool WindowService::implements(std::string_view operation) const {
  return queries().contains(operation) || operation == "set_always_on_top" || operation == "internal_toggle_maximize";
}

void WindowService::call(std::string_view operation, const Json& args, Reply reply) {
  if (operation == "set_always_on_top") {
    // A missing value becomes null, so it fails the same boolean check as one of the wrong type,
    // and the window is left untouched.
    const Json value = args.value("value", Json());
    if (!value.is_boolean())
      return reply(CallResult::error("invalid args `value` for command `set_always_on_top`: expected a boolean"));
    // A refusal by the window travels to the page as the error text, unaltered.
    if (const Result<void> set = window_.set_always_on_top(value.get<bool>()); !set)
      return reply(CallResult::error(set.error()));
    return reply(CallResult::ok());
  }
  if (operation == "internal_toggle_maximize") {
    window_.toggle_maximize();
    return reply(CallResult::ok());
  }
  // Relies on implements() having accepted the operation: the entry found is used without a check
  // for a missing one.
  reply(CallResult::ok(queries().find(operation)->second(window_)));
}

}  // namespace nuvra
