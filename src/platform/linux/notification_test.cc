// The Linux notification backend against the recording notification server
// of the end-to-end tests (tools/fake-notifications), on the private session
// bus of tests/private-session/run.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/dbus_notifier.h"
#include "platform/linux/linux_test_support.h"

namespace nuvra {
namespace {

using Json = nlohmann::json;

constexpr char kServerName[] = "org.freedesktop.Notifications";

// A call that fails leaves no reply and reads as not owned, so a wait on this answer ends when the
// bus stops answering.
bool name_has_owner(GDBusConnection* bus, const char* name) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // g_variant_get stores a full gboolean, which is an int, for "b"; a C++ bool would be too small
  // to receive it.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// How the server treats calls besides recording them.
enum class ServerFault {
  kNone,
  kCapabilitiesFail,  // GetCapabilities answers a D-Bus error
  kNotifyHangs,       // Notify is never answered while the server lives
};

// The recording server, started for one test; it logs every call it gets.
class FakeNotificationServer {
 public:
  // Returns only once the server owns the name, so a test may send its first notification straight
  // away. Throws when the process cannot be started or does not announce itself.
  explicit FakeNotificationServer(const std::string& capabilities, ServerFault fault = ServerFault::kNone) {
    const std::string log = log_path().string();
    const std::string announced = "--capabilities=" + capabilities;
    // The vector holds bare pointers into log and announced, which therefore have to be named
    // locals that live until the process is spawned.
    std::vector<const char*> argv{NUVRA_FAKE_NOTIFICATION_DAEMON, log.c_str(), announced.c_str()};
    if (fault == ServerFault::kCapabilitiesFail) argv.push_back("--fail-capabilities");
    if (fault == ServerFault::kNotifyHangs) argv.push_back("--hang-notify");
    // g_subprocess_newv finds the end of the arguments by this null.
    argv.push_back(nullptr);

    g_autoptr(GError) error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    if (!process_) throw std::runtime_error(error->message);
    // It prints "ready" once it owns the name, and nothing if it cannot.
    g_autoptr(GDataInputStream) output = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    // Blocks until the server prints a line or its output ends; a server that exits without a word
    // gives null here instead of a hang.
    g_autofree char* line = g_data_input_stream_read_line_utf8(output, nullptr, nullptr, nullptr);
    if (!line || std::string_view(line) != "ready") {
      // The destructor does not run for an object whose constructor throws, so the process has to
      // be ended here.
      end();
      throw std::runtime_error("the notification server did not start; run under tests/private-session/run");
    }
  }

  ~FakeNotificationServer() { end(); }
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Every Notify call so far, as the server logged it, oldest first.
  std::vector<Json> notify_calls() const { return calls("Notify"); }
  std::size_t capability_queries() const { return calls("GetCapabilities").size(); }

 private:
  std::filesystem::path log_path() const { return scratch_.path() / "calls.jsonl"; }

  // Reads the whole log again on each call, so a test can poll it while the server is still
  // appending. A log that does not exist yet gives an empty list.
  std::vector<Json> calls(std::string_view method) const {
    std::vector<Json> found;
    std::ifstream log(log_path());
    for (std::string line; std::getline(log, line);) {
      Json call = Json::parse(line);
      if (call["method"] == method) found.push_back(std::move(call));
    }
    return found;
  }

  // Does nothing when no process is held, and clears process_ once the process has been waited
  // for, so a second call has no effect.
  void end() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_clear_object(&process_);
    // The bus frees the name a moment after the server's connection closes;
    // the next test must not find it taken.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    while (bus && name_has_owner(bus, kServerName)) g_usleep(1000);
  }

  // The destructor body ends the server before the members are destroyed, so the folder object
  // outlives the process that logs into it.
  test_support::ScratchFolder scratch_;
  GSubprocess* process_ = nullptr;
};

// Shows `notification`, which the server must take.
void show_taken(DbusNotifier& notifier, const DesktopNotification& notification) {
  const Result<void> shown = notifier.show(notification);
  // The message is evaluated only when the expectation fails, so error() is not asked of a
  // successful result.
  EXPECT_TRUE(shown) << shown.error();
}

TEST(DbusNotifier, SendsAShortSilentNotificationFromTheApplication) {
  // Declared before the notifier in these tests, so that the notifier is destroyed first, while
  // its server still runs.
  FakeNotificationServer server("body");
  DbusNotifier notifier;
  show_taken(notifier, {"New task", "Call the plumber"});

  const std::vector<Json> calls = server.notify_calls();
  // Stops the test here when the count is wrong, as calls[0] would otherwise read past the end of
  // an empty vector.
  ASSERT_EQ(calls.size(), 1u);
  const Json& call = calls[0];
  EXPECT_EQ(call["app_name"], "Nuvra OS Tasks");
  // Zero asks for a new notification instead of the replacement of an earlier one.
  EXPECT_EQ(call["replaces_id"], 0);
  // The name the installed icons carry in the icon theme.
  EXPECT_EQ(call["app_icon"], "com.nuvraos.tasks");
  EXPECT_EQ(call["summary"], "New task");
  EXPECT_EQ(call["body"], "Call the plumber");
  EXPECT_EQ(call["actions"], Json::array());
  // Compares the whole object, so a hint added to the notifier fails here as well as a missing
  // one.
  EXPECT_EQ(call["hints"], (Json{{"desktop-entry", "com.nuvraos.tasks"}, {"suppress-sound", true}}));
  // In milliseconds, so five seconds.
  EXPECT_EQ(call["expire_timeout"], 5000);
}

TEST(DbusNotifier, EscapesTheBodyOnlyForServersThatRenderMarkup) {
  // Mixes the characters that markup needs escaped with quotes and non-ASCII text, which have to
  // arrive unchanged in both cases.
  const std::string title = R"(Fish & <b>Chips</b> "today" 'now' – 日本語)";
  const struct {
    std::string capabilities;
    std::string body;
  } cases[] = {
      {"body,body-markup", R"(Fish &amp; &lt;b&gt;Chips&lt;/b&gt; "today" 'now' – 日本語)"},
      {"body", title},
  };
  for (const auto& c : cases) {
    // Made anew for each case: the previous round's destructor has waited for the bus name to be
    // free, so this server can take it.
    FakeNotificationServer server(c.capabilities);
    DbusNotifier notifier;
    show_taken(notifier, {title, title});
    const std::vector<Json> calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    // The summary is expected unescaped in both cases; only the body depends on the capabilities.
    EXPECT_EQ(calls[0]["summary"], title);
    EXPECT_EQ(calls[0]["body"], c.body);
  }
}

TEST(DbusNotifier, AsksForTheServerCapabilitiesOnce) {
  FakeNotificationServer server("body,body-markup");
  DbusNotifier notifier;
  show_taken(notifier, {"New task", "a & b"});
  show_taken(notifier, {"Task due soon", "c < d"});

  EXPECT_EQ(server.capability_queries(), 1u);
  const std::vector<Json> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  // Shows that the remembered answer is also applied: the second body is escaped without a second
  // query.
  EXPECT_EQ(calls[1]["body"], "c &lt; d");
}

TEST(DbusNotifier, DoesNotAskAServerThatFailedToTellItsCapabilitiesAgain) {
  FakeNotificationServer server("body", ServerFault::kCapabilitiesFail);
  DbusNotifier notifier;
  show_taken(notifier, {"New task", "a & b"});
  show_taken(notifier, {"Task due soon", "c"});

  // One query for two notifications: the failure is remembered just as an answer would be.
  EXPECT_EQ(server.capability_queries(), 1u);
  const std::vector<Json> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["body"], "a &amp; b") << "a server that does not say is taken to render markup";
}

TEST(DbusNotifier, StopCutsACallToAHungServerShortAndRefusesLaterOnes) {
  FakeNotificationServer server("body", ServerFault::kNotifyHangs);
  DbusNotifier notifier;
  std::string failure;
  // show() blocks on the hung server, so it runs on a thread of its own. That thread alone writes
  // failure, and the test reads it only after the join.
  std::thread showing([&] {
    const Result<void> shown = notifier.show({"New task", ""});
    if (!shown) failure = shown.error();
  });
  while (server.notify_calls().empty()) g_usleep(1000);
  // Called only after the log shows the Notify call; an earlier stop could refuse the notification
  // before it was sent, and nothing would be cut short.
  notifier.stop();
  showing.join();
  // Cut short, not ended by the call's own time-out.
  EXPECT_NE(failure.find("cancelled"), std::string::npos) << failure;

  EXPECT_FALSE(notifier.show({"Task due soon", ""}));
  // Still the one call from before the stop, so the refused notification never reached the server.
  EXPECT_EQ(server.notify_calls().size(), 1u);
}

TEST(DbusNotifier, ReplacesTextThatIsNotUtf8) {
  FakeNotificationServer server("body");
  DbusNotifier notifier;
  // The byte 0xff occurs nowhere in valid UTF-8, and D-Bus strings must be valid UTF-8. The space
  // after it also ends the hex escape.
  show_taken(notifier, {"New \xff task", "ok"});
  const std::vector<Json> calls = server.notify_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["summary"], "New \uFFFD task");
}

TEST(DbusNotifier, FailsWhenNoServerIsRunning) {
  // Relies on earlier servers having given up the bus name, which their destructors wait for.
  DbusNotifier notifier;
  EXPECT_FALSE(notifier.show({"New task", ""}));
}

}  // namespace
}  // namespace nuvra
