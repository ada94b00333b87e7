#include "platform/linux/dbus_notifier.h"

#include <gio/gio.h>

#include <string>

#include "core/identity.h"
#include "core/notification/xml_escape.h"

namespace nuvra {

namespace {

constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kServerInterface[] = "org.freedesktop.Notifications";

// A server that does not answer within this must not hold a worker for long.
constexpr int kCallTimeoutMs = 2000;
// A short notification, about as long as a short Windows toast.
constexpr gint32 kExpireTimeoutMs = 5000;

// D-Bus carries only valid UTF-8; anything else would be refused outright.
std::string valid_utf8(const std::string& text) {
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

// Whether the server reads notification bodies as markup; nothing when it
// does not say.
std::optional<bool> query_body_markup(GDBusConnection* bus, GCancellable* cancellable) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable, &error);
  if (!reply) return std::nullopt;
  g_autoptr(GVariantIter) capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  const gchar* capability = nullptr;
  while (g_variant_iter_loop(capabilities, "&s", &capability)) {
    if (g_str_equal(capability, "body-markup")) return true;
  }
  return false;
}

}  // namespace

DbusNotifier::DbusNotifier() : cancellable_(g_cancellable_new()) {}

DbusNotifier::~DbusNotifier() { g_object_unref(cancellable_); }

void DbusNotifier::stop() { g_cancellable_cancel(cancellable_); }

bool DbusNotifier::body_markup(GDBusConnection* bus) {
  // Held across the query: notifications are shown one at a time, and a
  // second caller must not ask a server that has just failed to answer.
  std::lock_guard lock(mutex_);
  // A server that did not answer is taken to render markup: a stray entity
  // is better than markup.
  if (!body_markup_) body_markup_ = query_body_markup(bus, cancellable_).value_or(true);
  return *body_markup_;
}

Result<void> DbusNotifier::show(const DesktopNotification& notification) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &error);
  if (!bus) return Failure{error->message};

  // A server that renders markup would turn "<b>" or "&" in a task title into
  // formatting; escaped, every title shows as the service sent it. Quotes stay
  // as they are: not every markup reader knows &apos;.
  const std::string body = valid_utf8(notification.body);
  const std::string shown_body = body_markup(bus) ? escape_xml(body, QuoteEscaping::kKeep) : body;
  // The summary is plain text to every server.
  const std::string summary = valid_utf8(notification.title);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(std::string(identity::kIdentifier).c_str()));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  const gchar* const no_actions[] = {nullptr};
  const std::string app_name(identity::kProductName);
  // The icon theme name the installed program's icons carry.
  const std::string app_icon(identity::kIdentifier);

  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kServerName, kServerPath, kServerInterface, "Notify",
      g_variant_new("(susss^asa{sv}i)", app_name.c_str(), guint32{0}, app_icon.c_str(), summary.c_str(),
                    shown_body.c_str(), no_actions, &hints, kExpireTimeoutMs),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_, &error);
  if (!reply) return Failure{error->message};
  return {};
}

}  // namespace nuvra
