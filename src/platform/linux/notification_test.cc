// The Linux notification backend against a fake notification server on a
// private session bus (see notification_test_bus.conf).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dbus_notifier.h"

namespace nuvra {
namespace {

constexpr char kServerName[] = "org.freedesktop.Notifications";
constexpr char kServerPath[] = "/org/freedesktop/Notifications";
constexpr char kIntrospection[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg direction="out" type="as"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
  </interface>
</node>)";

struct NotifyCall {
  std::string app_name;
  guint32 replaces_id;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Each hint's value as GVariant text: 'text' for strings, true for booleans.
  std::map<std::string, std::string> hints;
  gint32 expire_timeout;
};

bool name_has_owner(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// How the fake server treats calls besides recording them.
enum class ServerFault {
  kNone,
  kCapabilitiesFail,  // GetCapabilities answers a D-Bus error
  kNotifyHangs,       // Notify is never answered while the server lives
};

// Owns the notification server's name on its own connection and records every
// call, served on a thread of its own as a real server would be.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(std::vector<std::string> capabilities, ServerFault fault = ServerFault::kNone)
      : capabilities_(std::move(capabilities)),
        fault_(fault),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_, FALSE)) {
    g_autoptr(GError) error = nullptr;
    g_main_context_push_thread_default(context_);
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
    }
    g_autoptr(GDBusNodeInfo) node =
        connection_ ? g_dbus_node_info_new_for_xml(kIntrospection, &error) : nullptr;
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationServer::on_method_call, nullptr, nullptr, {}};
    if (node) {
      registration_ = g_dbus_connection_register_object(
          connection_, kServerPath, node->interfaces[0], &vtable, this, nullptr, &error);
    }
    g_main_context_pop_thread_default(context_);
    if (!registration_) throw std::runtime_error(error->message);

    constexpr guint32 kDoNotQueue = 4;
    constexpr guint32 kPrimaryOwner = 1;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kServerName, kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 outcome = 0;
    if (reply) g_variant_get(reply, "(u)", &outcome);
    if (outcome != kPrimaryOwner) {
      throw std::runtime_error(
          "another notification server owns the name; run under "
          "dbus-run-session with notification_test_bus.conf");
    }
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~FakeNotificationServer() {
    for (GDBusMethodInvocation* held : held_) {
      g_dbus_method_invocation_return_dbus_error(held, "org.freedesktop.DBus.Error.Failed", "server ended");
    }
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    // The bus frees the name a moment after the connection closes; the next
    // test must not find it taken.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    while (bus && name_has_owner(bus, kServerName)) g_usleep(1000);
  }

  std::vector<NotifyCall> notify_calls() {
    std::lock_guard lock(mutex_);
    return notify_calls_;
  }

  int capability_queries() {
    std::lock_guard lock(mutex_);
    return capability_queries_;
  }

 private:
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    std::lock_guard lock(self->mutex_);
    if (g_str_equal(method, "GetCapabilities")) {
      ++self->capability_queries_;
      if (self->fault_ == ServerFault::kCapabilitiesFail) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "broken");
        return;
      }
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : self->capabilities_) {
        g_variant_builder_add(&list, "s", capability.c_str());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
      return;
    }
    self->notify_calls_.push_back(read_notify(parameters));
    if (self->fault_ == ServerFault::kNotifyHangs) {
      self->held_.push_back(invocation);
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<guint32>(self->notify_calls_.size())));
  }

  static NotifyCall read_notify(GVariant* parameters) {
    const gchar *app_name, *icon, *summary, *body;
    g_autofree const gchar** actions = nullptr;
    g_autoptr(GVariantIter) hints = nullptr;
    NotifyCall call{};
    g_variant_get(parameters, "(&su&s&s&s^a&sa{sv}i)", &app_name, &call.replaces_id, &icon,
                  &summary, &body, &actions, &hints, &call.expire_timeout);
    call.app_name = app_name;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    for (const gchar** action = actions; *action; ++action) call.actions.emplace_back(*action);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
      g_autofree gchar* text = g_variant_print(value, FALSE);
      call.hints[key] = text;
    }
    return call;
  }

  const std::vector<std::string> capabilities_;
  const ServerFault fault_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<NotifyCall> notify_calls_;
  int capability_queries_ = 0;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(DbusNotifier, SendsAShortSilentNotificationFromTheApplication) {
  FakeNotificationServer server({"body"});
  DbusNotifier notifier;
  notifier.show({"New task", "Call the plumber"});

  const std::vector<NotifyCall> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  const NotifyCall& call = calls[0];
  EXPECT_EQ(call.app_name, "Nuvra OS Tasks");
  EXPECT_EQ(call.replaces_id, 0u);
  // The name the installed icons carry in the icon theme.
  EXPECT_EQ(call.icon, "com.nuvraos.tasks");
  EXPECT_EQ(call.summary, "New task");
  EXPECT_EQ(call.body, "Call the plumber");
  EXPECT_TRUE(call.actions.empty());
  EXPECT_EQ(call.hints, (std::map<std::string, std::string>{
                            {"desktop-entry", "'com.nuvraos.tasks'"}, {"suppress-sound", "true"}}));
  EXPECT_EQ(call.expire_timeout, 5000);
}

TEST(DbusNotifier, EscapesTheBodyOnlyForServersThatRenderMarkup) {
  const std::string title = R"(Fish & <b>Chips</b> "today" 'now' – 日本語)";
  const struct {
    std::vector<std::string> capabilities;
    std::string body;
  } cases[] = {
      {{"body", "body-markup"}, R"(Fish &amp; &lt;b&gt;Chips&lt;/b&gt; "today" 'now' – 日本語)"},
      {{"body"}, title},
  };
  for (const auto& c : cases) {
    FakeNotificationServer server(c.capabilities);
    DbusNotifier notifier;
    notifier.show({title, title});
    const std::vector<NotifyCall> calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, title);
    EXPECT_EQ(calls[0].body, c.body);
  }
}

TEST(DbusNotifier, AsksForTheServerCapabilitiesOnce) {
  FakeNotificationServer server({"body", "body-markup"});
  DbusNotifier notifier;
  notifier.show({"New task", "a & b"});
  notifier.show({"Task due soon", "c < d"});

  EXPECT_EQ(server.capability_queries(), 1);
  const std::vector<NotifyCall> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].body, "c &lt; d");
}

TEST(DbusNotifier, DoesNotAskAServerThatFailedToTellItsCapabilitiesAgain) {
  FakeNotificationServer server({"body"}, ServerFault::kCapabilitiesFail);
  DbusNotifier notifier;
  notifier.show({"New task", "a & b"});
  notifier.show({"Task due soon", "c"});

  EXPECT_EQ(server.capability_queries(), 1);
  const std::vector<NotifyCall> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, "a &amp; b") << "a server that does not say is taken to render markup";
}

TEST(DbusNotifier, StopCutsACallToAHungServerShortAndRefusesLaterOnes) {
  FakeNotificationServer server({"body"}, ServerFault::kNotifyHangs);
  DbusNotifier notifier;
  std::string failure;
  std::thread showing([&] {
    try {
      notifier.show({"New task", ""});
    } catch (const std::runtime_error& error) {
      failure = error.what();
    }
  });
  while (server.notify_calls().empty()) g_usleep(1000);
  notifier.stop();
  showing.join();
  // Cut short, not ended by the call's own time-out.
  EXPECT_NE(failure.find("cancelled"), std::string::npos) << failure;

  EXPECT_THROW(notifier.show({"Task due soon", ""}), std::runtime_error);
  EXPECT_EQ(server.notify_calls().size(), 1u);
}

TEST(DbusNotifier, ReplacesTextThatIsNotUtf8) {
  FakeNotificationServer server({"body"});
  DbusNotifier notifier;
  notifier.show({"New \xff task", "ok"});
  const std::vector<NotifyCall> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "New \uFFFD task");
}

TEST(DbusNotifier, FailsWhenNoServerIsRunning) {
  DbusNotifier notifier;
  EXPECT_THROW(notifier.show({"New task", ""}), std::runtime_error);
}

}  // namespace
}  // namespace nuvra
