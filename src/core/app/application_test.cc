/*
 * Runs a real Application against fakes of its platform parts and checks what reaches them and
 * what the page gets back. The fakes write to one shared log, so a test can compare the order of
 * steps across view, window, notifier and keyring. Page calls go in through the client that the
 * view receives when it is opened, and their answers come out only when the test runs the queued
 * main-thread tasks, so a test has to call start() before it makes a call. The last two tests
 * leave the application out and check service start-up and page script collection directly.
 */
#include "core/app/application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <regex>

#include "core/app/configuration.h"
#include "core/app/service_startup.h"
#include "core/test_support/failure_text.h"
#include "core/test_support/fake_window.h"
#include "core/test_support/settings_fakes.h"
#include "core/test_support/test_assets.h"

namespace nuvra {
namespace {

using test_support::failure_text;
using Log = std::vector<std::string>;

// Keeps what the core hands to the view, and the scripts the view runs.
class FakePageView final : public PageView {
 public:
  explicit FakePageView(Log& log) : log_(log) {}

  std::string_view bridge_transport() const override { return "fakeTransport"; }
  void open(std::string_view origin, std::vector<std::string> page_scripts, PageClient& page_client) override {
    log_.push_back("open " + std::string(origin));
    scripts = std::move(page_scripts);
    client = &page_client;
  }
  void load(const std::string& url) override { log_.push_back("load " + url); }
  void run_script(const std::string& script) override { ran.push_back(script); }

  // The per-launch key, as the bridge script carries it.
  std::string key() const {
    // The bridge script is the first one handed to open, so at(0) throws when start() has not run.
    // The key is 32 random bytes written as hex, hence the 64 digits searched for. A failed search
    // is recorded without stopping the test, and an empty text is returned.
    std::smatch found;
    EXPECT_TRUE(std::regex_search(scripts.at(0), found, std::regex("[0-9a-f]{64}")));
    return found.str();
  }

  std::vector<std::string> scripts;
  std::vector<std::string> ran;
  // Null until start() opens the view. The tests reach the application through it because
  // Application inherits PageClient privately.
  PageClient* client = nullptr;

 private:
  Log& log_;
};

// The test's own thread stands in for the main thread: posted tasks wait
// until the test runs them.
class QueuedMainThread final : public MainThread {
 public:
  void post(std::function<void()> task) override {
    // Services may answer from their worker threads, so the queue is locked although only the
    // test's thread takes tasks out.
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Runs posted tasks, waiting for more while `done` is false.
  void run_until(const std::function<bool()>& done) {
    // The condition is checked between tasks, on the same thread that runs them, so state that
    // only tasks change needs no lock. If it stays false and nothing more is posted, the wait
    // never ends.
    while (!done()) {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [this] { return !tasks_.empty(); });
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // Released before the task runs: the mutex is not recursive, so a task that posts another
      // one would otherwise deadlock.
      lock.unlock();
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

class LoggingNotifier final : public Notifier {
 public:
  explicit LoggingNotifier(Log& log) : log_(log) {}
  Result<void> show(const DesktopNotification&) override { return {}; }
  void stop() override { log_.push_back("notifier stopped"); }

 private:
  Log& log_;
};

// Stands for a keyring that cannot protect anything; the one call it logs is the order to stop
// waiting, which places the store's shutdown in the log.
class LoggingProtector final : public SecretProtector {
 public:
  explicit LoggingProtector(Log& log) : log_(log) {}
  Result<std::string> protect(std::string_view, std::string_view) override { return Failure{"no keyring"}; }
  Unprotected unprotect(std::string_view, std::string_view) override { return {}; }
  void discard(std::string_view, std::string_view, std::string_view) override {}
  void stop_waiting() override { log_.push_back("keyring calls given up"); }

 private:
  Log& log_;
};

// Distinct values, enough for nonces and a key in a test.
void counting_random(std::span<std::byte> out) {
  // Shared by all tests in the process and atomic, so calls from several threads still get
  // separate steps. It wraps from 255 to 0, and its start depends on what ran before, so a test
  // must read the key from the script and not expect fixed bytes.
  static std::atomic<unsigned char> next{0};
  for (std::byte& byte : out) byte = std::byte{next++};
}

class ApplicationTest : public ::testing::Test {
 protected:
  // Runs after all the members are built, app_ included, so the show callback and the data folder
  // are in place for start() but not for the application's constructor.
  ApplicationTest() {
    window_.on_show = [this] { log_.push_back("show"); };
    data_folder_.folder = "/data";
  }

  // Calls `operation` of `service` as the page's bridge does, and waits for the answer's text.
  std::string call(std::string_view service, std::string_view operation, const Json& args,
                   std::optional<std::string> key = std::nullopt, std::optional<std::string> document = std::nullopt) {
    // With no key given, the one from the bridge script is used. The document never directly
    // follows the id in this text, so the call takes the general JSON reading and not the fast
    // path for the bridge's exact form.
    Json message = {
        {"id", 7}, {"key", key.value_or(view_.key())}, {"service", service}, {"operation", operation}, {"args", args}};
    if (document) message["document"] = *document;
    std::optional<std::string> answer;
    // The callback writes to a local variable by reference, which holds because this method does
    // not return before the answer has arrived.
    view_.client->receive(message.dump(), /*on_own_page=*/true, [&](std::string text) { answer = std::move(text); });
    // Even a refusal, which no service handles, has to pass through the main thread's queue, so
    // nothing may have arrived yet.
    EXPECT_FALSE(answer) << "answered before the main thread's turn";
    main_thread_.run_until([&] { return answer.has_value(); });
    return *answer;
  }

  // Declared first because the fakes below keep a reference to it. The application comes last: it
  // refers to all the parts above, so it must be built after them and destroyed before them.
  Log log_;
  test_support::FakeWindow window_;
  FakePageView view_{log_};
  QueuedMainThread main_thread_;
  test_support::FixedDataFolder data_folder_;
  test_support::FakeTimer clock_;
  test_support::MemoryFileSystem files_{clock_};
  LoggingProtector keyring_{log_};
  LoggingNotifier notifier_{log_};
  test_support::TestAssets assets_{{"/index.html", "<!doctype html><title>t</title>"}};
  Application app_{{window_, view_, main_thread_, data_folder_, files_, keyring_, notifier_, counting_random,
                    page_origin::kCustomScheme},
                   {assets_.entries(), "'sha256-test'"}};
};

TEST_F(ApplicationTest, BringsUpTheServicesInOrderThenStartsThePageAndShowsTheWindow) {
  ASSERT_EQ(failure_text(app_.start()), std::nullopt);

  // The expected list is the built-in services in the order start() names them, followed by the
  // two registered ones.
  std::vector<std::string_view> ids;
  for (const HostService* service : app_.services()) ids.push_back(service->id());
  EXPECT_EQ(ids, (std::vector<std::string_view>{"path", "event", "window", "webview", "app", "resources", "image",
                                                "menu", "store", "notification"}));
  // The load goes first: the engine starts the page's process while the window is shown.
  EXPECT_EQ(log_, (Log{"open nuvra://localhost", "load nuvra://localhost/index.html", "show"}));
  // The bridge with the engine's transport, the metadata, the settings read begun at document start for the
  // page's own store, then the notification facade.
  ASSERT_EQ(view_.scripts.size(), 4u);
  EXPECT_NE(view_.scripts[0].find("fakeTransport"), std::string::npos);
  EXPECT_NE(view_.scripts[1].find("__NUVRA_METADATA__"), std::string::npos);
  EXPECT_NE(view_.scripts[2].find("__NUVRA_SETTINGS_AHEAD__"), std::string::npos);
  EXPECT_NE(view_.scripts[2].find(")(\"settings.json\");"), std::string::npos);
  EXPECT_NE(view_.scripts[3].find("Notification"), std::string::npos);

  // The root path has to give the entry document, although the only asset in the table is
  // /index.html.
  const AssetResponse entry = view_.client->respond("/");
  EXPECT_EQ(entry.status, 200);
  EXPECT_NE(std::find(entry.headers.begin(), entry.headers.end(),
                      std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "nuvra://localhost"}),
            entry.headers.end());
}

TEST_F(ApplicationTest, AnswersOnlyCallsThatCarryTheKeyAndDeliversFocusToListeners) {
  ASSERT_EQ(failure_text(app_.start()), std::nullopt);
  EXPECT_EQ(call("app", "version", Json::object(), std::string(64, '0')),
            R"({"error":"Command version not allowed by ACL","id":7})");
  EXPECT_EQ(call("event", "listen", {{"event", "focus"}, {"handler", 3}}), R"({"id":7,"ok":1})");
  // The answer names the document that asked, refused or not.
  EXPECT_EQ(call("window", "title", {{"label", "main"}}, std::nullopt, "5e1f"),
            R"({"document":"5e1f","id":7,"ok":"Nuvra OS Tasks"})");
  EXPECT_EQ(call("app", "version", Json::object(), std::string(64, '0'), "5e1f"),
            R"({"document":"5e1f","error":"Command version not allowed by ACL","id":7})");

  // The callback was handed over by start() when it showed the window; false becomes a blur event
  // and true a focus event.
  window_.on_focus(false);
  EXPECT_TRUE(view_.ran.empty()) << "nobody listens to blur";
  window_.on_focus(true);
  ASSERT_EQ(view_.ran.size(), 1u);
  // The delivery script lists the handlers to call, here just the 3 registered by the listen call
  // above.
  EXPECT_NE(view_.ran[0].find("[3]"), std::string::npos);

  // A new document starts with no listeners.
  view_.client->document_changed();
  // The change of document cleared the listeners, so this focus runs no script and the count stays
  // at 1.
  window_.on_focus(true);
  EXPECT_EQ(view_.ran.size(), 1u);
}

TEST_F(ApplicationTest, EndsTheRegisteredServicesLastFirstWithTheStoresExitWrite) {
  ASSERT_EQ(failure_text(app_.start()), std::nullopt);
  const std::string loaded = call("store", "load", {{"path", "settings.json"}});
  // The load answer carries the store's resource id under "ok", and the set call below has to pass
  // it back.
  const Json rid = Json::parse(loaded).at("ok");
  call("store", "set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "http://localhost:3000"}});
  // Drops the open, load and show entries, so the comparison below sees only the shutdown.
  log_.clear();

  app_.end();
  // The channel remembers that it has shut down; without that, each service would be stopped twice
  // and the log would hold more than two entries.
  app_.end();
  EXPECT_EQ(log_, (Log{"notifier stopped", "keyring calls given up"}));
  ASSERT_FALSE(files_.writes.empty());
  // The data folder in its canonical form, which on Windows gains a drive.
  const std::filesystem::path written(files_.writes.back().path);
  EXPECT_EQ(written.filename(), "settings.json");
  EXPECT_EQ(written.parent_path().filename(), "data");
  EXPECT_NE(files_.writes.back().text.find("http://localhost:3000"), std::string::npos);
}

// Records what start-up does with it.
class StartupService final : public HostService {
 public:
  StartupService(std::string id, Log& log, std::optional<std::string> failure = std::nullopt, std::string script = {})
      : id_(std::move(id)), log_(log), failure_(std::move(failure)), script_(std::move(script)) {}
  std::string_view id() const override { return id_; }
  Result<void> initialize() override {
    // Logged before the failure is returned, so a failed attempt shows up in the log too.
    log_.push_back("initialize " + id_);
    if (failure_) return Failure{*failure_};
    return {};
  }
  // Claims no operation, so the channel refuses calls itself and the empty call below, which never
  // replies, is not reached.
  bool implements(std::string_view) const override { return false; }
  void call(std::string_view, const Json&, Reply) override {}
  std::string page_script() const override { return script_; }

 private:
  std::string id_;
  Log& log_;
  std::optional<std::string> failure_;
  std::string script_;
};

TEST(ServiceStartup, BuiltInServicesComeFirstAndAFailingRegisteredOneStopsStartUp) {
  Log log;
  StartupService path("path", log), window("window", log);
  StartupService store("store", log, "the data folder cannot be named"), notification("notification", log);
  CallChannel channel(PermissionList(), std::string(page_origin::kCustomScheme));
  const std::vector<HostService*> built_in = {&path, &window}, registered = {&store, &notification};

  EXPECT_EQ(failure_text(bring_up_services(channel, built_in, registered)),
            "failed to initialize plugin `store`: the data folder cannot be named");
  // Built-in services are carried, not brought up; nothing after the failure is touched.
  EXPECT_EQ(log, Log{"initialize store"});
  // A registered service is added only once it is up, so the failed store is missing here as well
  // as the notification service after it.
  EXPECT_EQ(channel.services(), built_in);
}

TEST(ServiceStartup, PageScriptsComeInServiceOrderLeavingOutServicesWithout) {
  Log log;
  StartupService store("store", log, std::nullopt, "first();"), silent("silent", log),
      notification("notification", log, std::nullopt, "second();");
  const std::vector<HostService*> services = {&store, &silent, &notification};
  EXPECT_EQ(collect_page_scripts(services), (std::vector<std::string>{"first();", "second();"}));
}

}  // namespace
}  // namespace nuvra
