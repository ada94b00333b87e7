// The settings store service with the real Windows pieces: atomic wide-path
// files, the timer thread, the worker pool and DPAPI. The folder is a scratch
// one with a name beyond ASCII, never the user's real settings.
#include <gtest/gtest.h>

#include "core/platform/secure_random.h"
#include "core/settings/store_service.h"
#include "core/settings/thread_timer.h"
#include "core/test_support/service_call.h"
#include "core/thread_pool.h"
#include "platform/win32/dpapi_protector.h"
#include "platform/win32/win32_file_system.h"

namespace nuvra {
namespace {

using test_support::call_service;

class ScratchDataFolder final : public AppDataFolder {
 public:
  std::optional<std::filesystem::path> locate() const override { return path_; }

 private:
  std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                (L"Jürgen-ユーザー-" + std::filesystem::path(secure_random_hex(4)).wstring()) /
                                L"com.nuvraos.tasks";
};

class SettingsOnWindows : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(folder.locate()->parent_path()); }

  Json load(StoreService& service) {
    const CallResult handle = call_service(
        service, "load", {{"path", "settings.json"}, {"options", {{"defaults", Json::object()}, {"autoSave", true}}}});
    EXPECT_TRUE(handle.is_ok()) << handle.error_text();
    return handle.value();
  }
  Json token_in_next_run() {
    StoreService service(pool, keyring_lane, folder, files, timer, protector);
    const Json rid = load(service);
    return call_service(service, "get", {{"rid", rid}, {"key", "extensionToken"}}).value();
  }
  std::filesystem::path settings_file() const { return *folder.locate() / "settings.json"; }

  ScratchDataFolder folder;
  Win32FileSystem files;
  DpapiProtector protector;
  ThreadTimer timer;
  ThreadPool pool{2};
  ThreadPool keyring_lane{1};
};

TEST_F(SettingsOnWindows, TokenIsSealedInTheFileAndReadBackInTheNextRun) {
  {
    StoreService service(pool, keyring_lane, folder, files, timer, protector);
    const Json rid = load(service);
    call_service(service, "set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok-Windows-SECRET-7"}});
    const CallResult saved = call_service(service, "save", {{"rid", rid}});
    ASSERT_TRUE(saved.is_ok()) << saved.error_text();
  }
  const std::string text = files.read_file(settings_file()).value_or(std::nullopt).value_or("");
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_NE(text.find("\"extensionToken\": \"nuvra-protected:"), std::string::npos) << text;
  EXPECT_EQ(token_in_next_run(), Json::array({"tok-Windows-SECRET-7", true}));
}

TEST_F(SettingsOnWindows, TokenSealedElsewhereReadsAsNoToken) {
  // A blob of the right form that this user's DPAPI key does not open, as
  // after a copy of the file to another machine.
  ASSERT_TRUE(files.write_file_atomically(settings_file(),
                                          R"({"extensionToken": "nuvra-protected:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA"})"));
  EXPECT_EQ(token_in_next_run(), Json::array({"", true}));
}

}  // namespace
}  // namespace nuvra
