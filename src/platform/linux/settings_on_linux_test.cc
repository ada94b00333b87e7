// The settings store service with the real Linux pieces: XDG folder, atomic
// files, the timer thread, the worker pool and the keyring.
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/settings/settings_store.h"
#include "core/settings/store_service.h"
#include "core/settings/thread_timer.h"
#include "core/test_support/failure_text.h"
#include "core/test_support/queued_executor.h"
#include "core/test_support/service_call.h"
#include "core/test_support/settings_fakes.h"
#include "core/test_support/two_instance_orders.h"
#include "core/thread_pool.h"
#include "platform/linux/linux_test_support.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/secret_service_protector.h"
#include "platform/linux/xdg_data_folder.h"

namespace nuvra {
namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SettingsOnLinux : public ::testing::Test {
 protected:
  // A service as the program builds it; `protector` stands for one run's keyring access.
  struct Host {
    explicit Host(SettingsOnLinux& test, SecretProtector& protector)
        : service(test.pool, lane, test.folder, test.files, test.timer, protector) {}
    CallResult call(std::string_view operation, const Json& args) {
      return test_support::call_service(service, operation, args);
    }
    Json load() {
      const CallResult handle =
          call("load", {{"path", "settings.json"}, {"options", {{"defaults", Json::object()}, {"autoSave", true}}}});
      EXPECT_TRUE(handle.is_ok()) << handle.error_text();
      return handle.value();
    }
    ThreadPool lane{1};
    StoreService service;
  };

  std::filesystem::path settings_file() const { return *folder.locate() / "settings.json"; }

  XdgDataFolder folder;
  PosixFileSystem files;
  ThreadTimer timer;
  ThreadPool pool{2};
};

// A settings file that is there but cannot be read (left by a run under
// sudo, or a folder in its place) is never replaced: the save fails, naming
// the file and the cause, and the file stays as it was.
TEST(SettingsFileOnLinux, FileThatCannotBeReadIsNeverReplaced) {
  test_support::ScratchFolder scratch;
  const std::filesystem::path file = scratch.path() / "settings.json";
  // What each store needs, made by whoever runs it.
  const auto save_fails_with = [&](const std::string& cause) {
    test_support::FakeTimer timer;
    test_support::FakeProtector protector;
    test_support::QueuedExecutor lane;
    PosixFileSystem files;
    TokenProtection tokens(protector, lane, timer);
    const auto store =
        SettingsStore::open(file, {.defaults = {}, .auto_save_delay = std::nullopt}, {files, timer, tokens});
    store->set("knownTaskIds", Json::array({7}));
    const std::optional<std::string> failure = test_support::failure_text(store->save());
    EXPECT_EQ(failure, "Could not read " + file.string() + ": " + cause);
    return failure == "Could not read " + file.string() + ": " + cause;
  };

  std::filesystem::create_directory(file);
  EXPECT_TRUE(save_fails_with("Is a directory"));
  EXPECT_TRUE(std::filesystem::is_directory(file));
  std::filesystem::remove(file);

  const std::string original = R"({"apiBaseUrl": "https://mine.example", "extensionToken": "nuvra-protected:mine"})";
  std::ofstream(file) << original;
  test_support::make_unreadable_for_the_user(file);
  EXPECT_TRUE(test_support::as_the_user([&] { return save_fails_with("Permission denied"); }));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_text(file), original);
}

TEST_F(SettingsOnLinux, TokenNeverReachesTheFileAndIsReadBackInTheNextRun) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  {
    SecretServiceProtector keyring;
    Host host(*this, keyring);
    const Json rid = host.load();
    host.call("set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "http://localhost:3000"}});
    host.call("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok-Linux-SECRET-7"}});
    const CallResult saved = host.call("save", {{"rid", rid}});
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();
  }
  const std::string text = read_text(settings_file());
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("\"extensionToken\": \"nuvra-protected:"), std::string::npos) << text;

  SecretServiceProtector next_run;
  Host host(*this, next_run);
  const Json rid = host.load();
  EXPECT_EQ(host.call("get", {{"rid", rid}, {"key", "extensionToken"}}).value(),
            Json::array({"tok-Linux-SECRET-7", true}));
}

TEST_F(SettingsOnLinux, FileFromAnotherKeyringReadsAsNoToken) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  std::filesystem::create_directories(settings_file().parent_path());
  std::ofstream(settings_file()) << R"({"extensionToken": "nuvra-protected:0b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d"})";
  SecretServiceProtector keyring;
  Host host(*this, keyring);
  const Json rid = host.load();
  EXPECT_EQ(host.call("get", {{"rid", rid}, {"key", "extensionToken"}}).value(), Json::array({"", true}));
}

TEST_F(SettingsOnLinux, FailedSaveAnswersTheSystemErrorAndKeepsTheValues) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  test_support::ScratchFolder scratch;
  // The application data folder's name is taken by a regular file.
  std::ofstream(scratch.path() / "com.nuvraos.tasks") << "in the way";
  const std::string saved_data_home = std::getenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_HOME", scratch.path().c_str(), 1);

  SecretServiceProtector keyring;
  Host host(*this, keyring);
  const Json rid = host.load();
  host.call("set", {{"rid", rid}, {"key", "knownTaskIds"}, {"value", {7}}});
  const CallResult saved = host.call("save", {{"rid", rid}});
  ::setenv("XDG_DATA_HOME", saved_data_home.c_str(), 1);

  EXPECT_FALSE(saved.is_ok());
  EXPECT_EQ(saved.error_text(), "Not a directory");
  EXPECT_EQ(host.call("get", {{"rid", rid}, {"key", "knownTaskIds"}}).value(), Json::array({Json::array({7}), true}));
}

// The settings file on the disk, with writes that fail while asked to, as on
// a full disk.
class FailingFiles final : public FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::filesystem::path& path) override {
    return disk.read_file(path);
  }
  Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) override {
    if (full) return Failure{"No space left on device"};
    return disk.write_file_atomically(path, text);
  }
  Result<void> create_file(const std::filesystem::path& path, std::string_view text) override {
    return disk.create_file(path, text);
  }
  std::unique_ptr<FileLock> lock_for_writing(const std::filesystem::path& path) override {
    return disk.lock_for_writing(path);
  }
  PosixFileSystem disk;
  std::atomic<bool> full = false;
};

// Two instances on one settings file and the real keyring save their tokens in
// turn, each as the page saves (set, then save): the next start reads the
// last token saved, whatever the order, also when a save's file write fails
// and when an instance is killed between the steps.
TEST_F(SettingsOnLinux, LastTokenSavedWinsBetweenTwoInstances) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  FailingFiles disk;
  // One run of the program: its own keyring connection and store service.
  struct Run {
    Run(Executor& pool, const AppDataFolder& folder, FailingFiles& disk, Timer& timer)
        : service(pool, lane, folder, disk, timer, keyring) {}
    CallResult call(std::string_view operation, const Json& args) {
      return test_support::call_service(service, operation, args);
    }
    Json load() { return call("load", {{"path", "settings.json"}}).value(); }
    SecretServiceProtector keyring;
    ThreadPool lane{1};
    StoreService service;
  };
  for (const bool killed : {false, true}) {
    for (const auto& order : test_support::two_instance_orders) {
      SCOPED_TRACE(test_support::describe(order) + (killed ? "(killed between steps)" : "(both ended at last)"));
      std::filesystem::remove(settings_file());
      std::map<char, std::unique_ptr<Run>> runs;
      runs['A'] = std::make_unique<Run>(pool, folder, disk, timer);
      runs['B'] = std::make_unique<Run>(pool, folder, disk, timer);
      for (const test_support::TokenSave& step : order.saves) {
        Run& run = *runs[step.instance];
        const Json rid = run.load();
        run.call("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", std::string("tok-") + step.instance}});
        disk.full = step.write_fails;
        const CallResult saved = run.call("save", {{"rid", rid}});
        disk.full = false;
        EXPECT_EQ(saved.is_ok(), !step.write_fails) << saved.error_text();
        if (killed) runs[step.instance] = std::make_unique<Run>(pool, folder, disk, timer);  // no exit write
      }
      if (!killed) {
        // Ended while the disk is still full after a failed save: the exit
        // write fails too, and the token on disk stays the last one saved.
        disk.full =
            std::ranges::any_of(order.saves, [](const test_support::TokenSave& step) { return step.write_fails; });
        for (auto& [instance, run] : runs) run->service.shut_down();
        disk.full = false;
      }
      runs.clear();

      Run next_start(pool, folder, disk, timer);
      const Json rid = next_start.load();
      EXPECT_EQ(next_start.call("get", {{"rid", rid}, {"key", "extensionToken"}}).value(),
                Json::array({order.read_next, true}));
    }
  }
}

TEST_F(SettingsOnLinux, WithoutKeyringANewTokenIsRefusedAndEverythingElseWritten) {
  NUVRA_REQUIRE_KEYRING("none");
  SecretServiceProtector keyring;
  Host host(*this, keyring);
  const Json rid = host.load();
  host.call("set", {{"rid", rid}, {"key", "knownTaskIds"}, {"value", {7}}});
  host.call("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok-no-keyring"}});
  const CallResult saved = host.call("save", {{"rid", rid}});
  EXPECT_FALSE(saved.is_ok());
  EXPECT_EQ(saved.error_text(),
            "Could not protect the extension token: no keyring (Secret Service) is running\n"
            "Nuvra OS Tasks keeps the token in a Secret Service such as GNOME Keyring or "
            "KeePassXC; start or unlock one and try again.");
  host.service.shut_down();
  EXPECT_EQ(read_text(settings_file()), "{\n  \"knownTaskIds\": [\n    7\n  ]\n}");
}

}  // namespace
}  // namespace nuvra
