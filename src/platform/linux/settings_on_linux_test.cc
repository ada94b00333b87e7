// The settings store service with the real Linux pieces: XDG folder, atomic
// files, the timer thread, the worker pool and the keyring.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "core/settings/json_format.h"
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
    // Read, or for a user who cannot write the folder, locked.
    const bool named = failure && (failure->starts_with("Could not read " + file.string() + ": ") ||
                                   failure->starts_with("Could not write " + file.string() + ": "));
    EXPECT_TRUE(named && failure->ends_with(": " + cause)) << failure.value_or("saved");
    return named && failure->ends_with(": " + cause);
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
  EXPECT_EQ(saved.error_text(), "Could not write " + (scratch.path() / "com.nuvraos.tasks" / "settings.json").string() +
                                    ": Not a directory");
  EXPECT_EQ(host.call("get", {{"rid", rid}, {"key", "knownTaskIds"}}).value(), Json::array({Json::array({7}), true}));
}

// The settings file on the disk, with writes that fail while asked to, as on
// a full disk, or take their time, as on a slow one.
class FailingFiles final : public FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::filesystem::path& path) override {
    return disk.read_file(path);
  }
  Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) override {
    if (full) return Failure{"No space left on device"};
    std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    return disk.write_file_atomically(path, text);
  }
  Result<void> create_file(const std::filesystem::path& path, std::string_view text) override {
    return disk.create_file(path, text);
  }
  Result<std::unique_ptr<FileLock>> lock_for_writing(const std::filesystem::path& path) override {
    return disk.lock_for_writing(path);
  }
  PosixFileSystem disk;
  std::atomic<bool> full = false;
  // How long each write waits before it goes to the disk (a flush taking
  // seconds).
  std::atomic<int> slow_ms = 0;
};

// On real files: a save that failed on a full disk never takes effect later,
// neither over another instance's save nor through this one's next write of
// its bookkeeping; and however often it fails on the unreadable file it
// found, that file's text is kept aside once.
TEST_F(SettingsOnLinux, FailedSavesOnAFullDiskNeverTakeEffectAndKeepOneCopyAside) {
  struct Run {
    Run(Executor& pool, const AppDataFolder& folder, FileSystem& disk, Timer& timer)
        : service(pool, lane, folder, disk, timer, keyring) {}
    CallResult call(std::string_view operation, const Json& args) {
      return test_support::call_service(service, operation, args);
    }
    test_support::FakeProtector keyring;
    ThreadPool lane{1};
    StoreService service;
  };
  const std::filesystem::path file = settings_file();
  const auto kept_aside = [&] {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
        texts.push_back(read_text(entry.path()));
      }
    }
    return texts;
  };
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{broken now";

  FailingFiles disk;
  Run run(pool, folder, disk, timer);
  const Json rid = run.call("load", {{"path", "settings.json"}}).value();
  disk.full = true;
  run.call("set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "https://failed.example"}});
  for (int save = 1; save <= 5; ++save) {
    run.call("set", {{"rid", rid}, {"key", "knownTaskIds"}, {"value", {save}}});
    EXPECT_EQ(run.call("save", {{"rid", rid}}).error_text(),
              "Could not write " + file.string() + ": No space left on device");
  }
  EXPECT_EQ(kept_aside(), std::vector<std::string>{"{broken now"});
  disk.full = false;

  Run other(pool, folder, files, timer);
  const Json other_rid = other.call("load", {{"path", "settings.json"}}).value();
  other.call("set", {{"rid", other_rid}, {"key", "apiBaseUrl"}, {"value", "https://other.example"}});
  ASSERT_TRUE(other.call("save", {{"rid", other_rid}}).is_ok());
  run.call("set", {{"rid", rid}, {"key", "notifiedTaskIds"}, {"value", {"5:new"}}});
  ASSERT_TRUE(run.call("save", {{"rid", rid}}).is_ok());
  EXPECT_EQ(*object_from_file_text(read_text(file)),
            (Json{{"apiBaseUrl", "https://other.example"}, {"knownTaskIds", {5}}, {"notifiedTaskIds", {"5:new"}}}));
  EXPECT_EQ(kept_aside(), std::vector<std::string>{"{broken now"});
  // The later tests start from no file.
  std::filesystem::remove_all(file.parent_path());
}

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

// Two instances save at once on a disk whose flush takes two seconds: a save
// never writes without the lock, so one waits and is told to try again, or
// both are written, the later on top; the next start reads a token whose save
// answered OK.
TEST_F(SettingsOnLinux, TwoSavesOnASlowDiskAreBothTrue) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  FailingFiles disk;
  struct Run {
    Run(Executor& pool, const AppDataFolder& folder, FailingFiles& disk, Timer& timer)
        : keyring(SecretServiceProtector::kDefaultTimeOut, &disk), service(pool, lane, folder, disk, timer, keyring) {}
    CallResult call(std::string_view operation, const Json& args) {
      return test_support::call_service(service, operation, args);
    }
    SecretServiceProtector keyring;
    ThreadPool lane{1};
    StoreService service;
  };
  std::filesystem::remove(settings_file());
  Run a(pool, folder, disk, timer);
  Run b(pool, folder, disk, timer);
  const Json rid_a = a.call("load", {{"path", "settings.json"}}).value();
  const Json rid_b = b.call("load", {{"path", "settings.json"}}).value();
  // A changes a member B does not: a write of B's that did not wait for A's
  // would leave it out.
  a.call("set", {{"rid", rid_a}, {"key", "apiBaseUrl"}, {"value", "https://slow-a.example"}});
  a.call("set", {{"rid", rid_a}, {"key", "extensionToken"}, {"value", "tok-slow-A"}});
  b.call("set", {{"rid", rid_b}, {"key", "extensionToken"}, {"value", "tok-slow-B"}});
  disk.slow_ms = 2000;
  std::optional<CallResult> saved_a;
  std::optional<CallResult> saved_b;
  std::thread first([&] { saved_a = a.call("save", {{"rid", rid_a}}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread second([&] { saved_b = b.call("save", {{"rid", rid_b}}); });
  first.join();
  second.join();
  disk.slow_ms = 0;
  ASSERT_TRUE(saved_a->is_ok()) << saved_a->error_text();
  if (!saved_b->is_ok()) {
    EXPECT_EQ(saved_b->error_text(), kLockHeldElsewhere);
  }

  Run next_start(pool, folder, disk, timer);
  const Json rid = next_start.call("load", {{"path", "settings.json"}}).value();
  EXPECT_EQ(next_start.call("get", {{"rid", rid}, {"key", "extensionToken"}}).value(),
            Json::array({saved_b->is_ok() ? "tok-slow-B" : "tok-slow-A", true}));
  EXPECT_EQ(next_start.call("get", {{"rid", rid}, {"key", "apiBaseUrl"}}).value(),
            Json::array({"https://slow-a.example", true}))
      << "a save answered OK is not in the file";
}

// A file edited by hand keeps its sealed token readable however the editor
// wrote the text: escaped characters, another layout.
TEST_F(SettingsOnLinux, HandEditedFileWithEscapedCharactersStillReadsTheToken) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  {
    SecretServiceProtector keyring;
    Host host(*this, keyring);
    const Json rid = host.load();
    host.call("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok-hand-edited"}});
    ASSERT_TRUE(host.call("save", {{"rid", rid}}).is_ok());
  }
  const Json saved = *object_from_file_text(read_text(settings_file()));
  std::string escaped;
  for (const char c : saved["extensionToken"].get<std::string>()) {
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
    escaped += (c == '-' || c == ':' || c == 'n') ? std::string(code) : std::string(1, c);
  }
  std::ofstream(settings_file()) << "{\"note\":\"edited\",\"extensionToken\":\"" << escaped << "\"}";

  SecretServiceProtector next_run;
  Host host(*this, next_run);
  const Json rid = host.load();
  EXPECT_EQ(host.call("get", {{"rid", rid}, {"key", "extensionToken"}}).value(),
            Json::array({"tok-hand-edited", true}));
}

TEST_F(SettingsOnLinux, WithoutKeyringANewTokenIsRefusedAndOnlyTheBookkeepingWritten) {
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
