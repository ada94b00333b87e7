// Saves of the token killed at random moments, against the real keyring and
// real files: the keyring keeps one item for the program however many, and
// the next start reads a token that was saved.
#include <fcntl.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "core/settings/store_service.h"
#include "core/settings/thread_timer.h"
#include "core/test_support/service_call.h"
#include "core/thread_pool.h"
#include "platform/linux/linux_test_support.h"
#include "platform/linux/posix_file_system.h"
#include "platform/linux/secret_service_protector.h"
#include "platform/linux/xdg_data_folder.h"

namespace nuvra {
namespace {

// Set in the child that makes one save: the token it saves.
constexpr const char* kTokenVariable = "NUVRA_TEST_KILLED_SAVE_TOKEN";
// The descriptor the child tells on that its save is about to start.
constexpr int kReadyFd = 3;

int program_items(const char* schema_name) {
  SecretSchema schema{};
  schema.name = schema_name;
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  GError* error = nullptr;
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>(schema_name));
  GList* found = secret_password_searchv_sync(&schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << error->message;
  const int count = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return count;
}

struct ProgramRun {
  ProgramRun()
      : keyring(SecretServiceProtector::kDefaultTimeOut, &files), service(pool, lane, folder, files, timer, keyring) {}
  CallResult call(std::string_view operation, const Json& args) {
    return test_support::call_service(service, operation, args);
  }
  Json load() { return call("load", {{"path", "settings.json"}}).value(); }
  XdgDataFolder folder;
  PosixFileSystem files;
  ThreadTimer timer;
  ThreadPool pool{2};
  ThreadPool lane{1};
  SecretServiceProtector keyring;
  StoreService service;
};

// The child: one save as the page makes it, then a mark that it answered.
TEST(KilledSaves, SaveOneToken) {
  const char* token = std::getenv(kTokenVariable);
  if (!token) GTEST_SKIP() << "started by the next test";
  ProgramRun run;
  const Json rid = run.load();
  run.call("set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "http://localhost:3000"}});
  run.call("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", token}});
  if (::write(kReadyFd, "r", 1) != 1) std::abort();
  const CallResult saved = run.call("save", {{"rid", rid}});
  ASSERT_TRUE(saved.is_ok()) << saved.error_text();
  std::ofstream(std::filesystem::path(*run.folder.locate()) / (std::string(token) + ".answered")) << "";
  std::_Exit(0);  // as killed after the save: no exit write
}

// Starts a child that saves `token`; kills it `kill_after` after its save began, or lets it end. Answers
// how long the child ran after it began its save, and whether the save was answered.
struct SaveRun {
  std::chrono::milliseconds ran;
  bool answered;
};
SaveRun run_save(const std::filesystem::path& folder, const std::string& token,
                 std::optional<std::chrono::milliseconds> kill_after) {
  int ready[2];
  EXPECT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(ready[1], kReadyFd);
    ::setenv(kTokenVariable, token.c_str(), 1);
    ::execl("/proc/self/exe", "/proc/self/exe", "--gtest_filter=KilledSaves.SaveOneToken", nullptr);
    std::_Exit(127);
  }
  ::close(ready[1]);
  pollfd wait_ready{ready[0], POLLIN, 0};
  EXPECT_EQ(::poll(&wait_ready, 1, 20'000), 1) << "the child did not start its save";
  char byte;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  const auto began = std::chrono::steady_clock::now();
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
    ::kill(child, SIGKILL);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return {ran, std::filesystem::exists(folder / (token + ".answered"))};
}

TEST(KilledSaves, HundredSavesKilledMidwayLeaveOneKeyAndASavedToken) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  constexpr int kSaves = 100;
  const std::filesystem::path folder = *XdgDataFolder().locate();
  std::filesystem::remove(folder / "settings.json");
  // The kills must fall inside saves wherever they take: on a busy machine one
  // save can take far longer than the 40 ms of a quiet one.
  const SaveRun whole = run_save(folder, "tok-killed-whole", std::nullopt);
  ASSERT_TRUE(whole.answered) << "a save that was not killed failed";
  const int window_ms = std::max<int>(40, static_cast<int>(2 * whole.ran.count()));
  std::mt19937 random(20261218);
  std::uniform_int_distribution<int> kill_after_ms(0, window_ms);
  int last_answered = -1;
  int answered = 0;
  for (int save = 0; save < kSaves; ++save) {
    const std::string token = "tok-killed-" + std::to_string(save);
    if (run_save(folder, token, std::chrono::milliseconds(kill_after_ms(random))).answered) {
      last_answered = save;
      ++answered;
    }
  }

  const int keys = program_items("com.nuvraos.tasks.SealingKey");
  const int earlier_items = program_items("com.nuvraos.tasks.ExtensionToken");
  ProgramRun next_start;
  const Json rid = next_start.load();
  const Json token = next_start.call("get", {{"rid", rid}, {"key", "extensionToken"}}).value();
  std::printf(
      "[killed saves] %d saves, each killed 0-%d ms after it began (a whole save took %lld ms): %d saves answered "
      "OK first (the last: %d); keyring items: %d key, %d of the earlier form; the next start reads %s\n",
      kSaves, window_ms, static_cast<long long>(whole.ran.count()), answered, last_answered, keys, earlier_items,
      token.dump().c_str());
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(earlier_items, 0);
  ASSERT_TRUE(token[0].is_string());
  const std::string read = token[0].get<std::string>();
  ASSERT_TRUE(read.starts_with("tok-killed-")) << "the next start reads no saved token: " << read;
  if (last_answered >= 0) {
    ASSERT_NE(read, "tok-killed-whole") << "older than a save that was answered";
    EXPECT_GE(std::stoi(read.substr(std::string("tok-killed-").size())), last_answered)
        << "older than a save that was answered";
  }
}

}  // namespace
}  // namespace nuvra
