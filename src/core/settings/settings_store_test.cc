#include "core/settings/settings_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "core/json/bounded_json.h"
#include "core/settings/json_format.h"
#include "core/settings/thread_timer.h"
#include "core/test_support/failure_text.h"
#include "core/test_support/queued_executor.h"
#include "core/test_support/settings_fakes.h"
#include "core/test_support/two_instance_orders.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test_support::failure_text;
using test_support::FakeProtector;
using test_support::FakeTimer;
using test_support::MemoryFileSystem;
using test_support::QueuedExecutor;

class SettingsStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<SettingsStore> open(StoreOptions options = {}) {
    return SettingsStore::open(path, std::move(options), {files, timer, tokens});
  }
  // The file's content as JSON; fails the test when it is not an object.
  Json file() const {
    const auto text = files.files.find(path);
    if (text == files.files.end()) return nullptr;
    return object_from_file_text(text->second).value_or(Json("not an object"));
  }

  const std::filesystem::path path = "/data/com.nuvraos.tasks/settings.json";
  FakeTimer timer;
  MemoryFileSystem files{timer};
  // The texts of the unreadable files kept aside, oldest first.
  std::vector<std::string> kept_aside() const {
    std::vector<std::pair<std::filesystem::path, std::string>> kept;
    for (const auto& [file, text] : files.files) {
      if (file != path) kept.emplace_back(file, text);
    }
    std::vector<std::string> texts;
    for (const auto& write : files.writes) {
      for (const auto& [file, text] : kept) {
        if (write.path == file) texts.push_back(text);
      }
    }
    return texts;
  }
  // Runs the keyring's answers once the lane is run, for a keyring that
  // takes its time.
  void keyring_answers() { keyring_lane.run_all(); }
  // A save as the page makes it: after waiting for the token to be protected.
  std::optional<std::string> save_when_writable(SettingsStore& store) {
    bool writable = false;
    store.when_token_writable(30s, [&] { writable = true; });
    keyring_answers();
    EXPECT_TRUE(writable);
    return failure_text(store.save());
  }

  FakeProtector protector;
  QueuedExecutor keyring_lane;
  TokenProtection tokens{protector, keyring_lane, timer};
};

TEST_F(SettingsStoreTest, BurstOfSetsIsWrittenOnceAfterTheQuietTimeFollowingTheLast) {
  auto store = open();
  store->set("a", 1);
  timer.advance(50ms);
  store->set("b", 2);
  timer.advance(50ms);
  store->set("c", 3);
  timer.advance(99ms);
  EXPECT_TRUE(files.writes.empty());

  timer.advance(1ms);
  ASSERT_EQ(files.writes.size(), 1u);
  EXPECT_EQ(files.writes[0].at, 200ms);
  EXPECT_EQ(file(), (Json{{"a", 1}, {"b", 2}, {"c", 3}}));

  timer.advance(10s);
  EXPECT_EQ(files.writes.size(), 1u);
}

TEST_F(SettingsStoreTest, SaveWritesAtOnceAndCancelsThePendingAutomaticSave) {
  auto store = open();
  store->set("a", 1);
  timer.advance(30ms);
  EXPECT_EQ(failure_text(store->save()), std::nullopt);
  ASSERT_EQ(files.writes.size(), 1u);
  EXPECT_EQ(files.writes[0].at, 30ms);

  timer.advance(1s);
  EXPECT_EQ(files.writes.size(), 1u);
  EXPECT_EQ(timer.pending(), 0u);
}

TEST_F(SettingsStoreTest, EveryChangeStartsTheAutomaticSave) {
  files.files[path] = R"({"a": 1, "b": 2})";
  auto store = open({.defaults = {{"d", 0}}});
  const std::vector<std::pair<std::string, std::function<void()>>> changes = {
      {"set", [&] { store->set("c", 3); }},
      {"erase", [&] { store->erase("a"); }},
      {"clear", [&] { store->clear(); }},
      {"reset", [&] { store->reset(); }},
  };
  for (const auto& [name, change] : changes) {
    const auto before = files.writes.size();
    change();
    timer.advance(AUTO_SAVE_DELAY_MS);
    EXPECT_EQ(files.writes.size(), before + 1) << name;
  }
  EXPECT_EQ(file(), (Json{{"d", 0}}));
}

TEST_F(SettingsStoreTest, WithoutAutomaticSaveOnlyExplicitSavesWrite) {
  auto store = open({.defaults = {}, .auto_save_delay = std::nullopt});
  store->set("a", 1);
  timer.advance(10s);
  EXPECT_TRUE(files.writes.empty());
  store->save();
  EXPECT_EQ(files.writes.size(), 1u);
}

TEST_F(SettingsStoreTest, MapOperationsSeeTheirOwnChanges) {
  auto store = open({.defaults = {{"theme", "dark"}}});
  EXPECT_EQ(store->get("missing"), std::nullopt);
  store->set("nothing", nullptr);
  EXPECT_EQ(store->get("nothing"), Json(nullptr));
  EXPECT_TRUE(store->has("nothing"));
  store->set("ids", {7, "7"});
  store->set("ids", {9});
  EXPECT_EQ(store->get("ids"), Json({9}));
  EXPECT_EQ(store->size(), 3u);

  auto keys = store->keys();
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"ids", "nothing", "theme"}));

  EXPECT_TRUE(store->erase("nothing"));
  EXPECT_FALSE(store->erase("nothing"));
  store->clear();
  EXPECT_EQ(store->size(), 0u);
  store->reset();
  EXPECT_EQ(store->get("theme"), Json("dark"));
}

TEST_F(SettingsStoreTest, FileMembersReplaceDefaultsAndUnknownMembersSurviveSaves) {
  files.files[path] = R"({"apiBaseUrl": "https://a.example", "custom": {"keep": [1, "x"]}})";
  auto store = open({.defaults = {{"apiBaseUrl", "https://default.example"}, {"d", true}}});
  EXPECT_EQ(store->get("apiBaseUrl"), Json("https://a.example"));

  store->set("apiBaseUrl", "https://b.example");
  store->save();
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://b.example"}, {"custom", {{"keep", {1, "x"}}}}, {"d", true}}));
}

// Nothing of an unreadable file is lost: the first write keeps it beside the
// new one, under a name of its own.
TEST_F(SettingsStoreTest, UnreadableFilesStartFromTheDefaultsAndAreKeptAsideByTheFirstWrite) {
  const std::string deep = R"({"deep": )" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string unreadable[] = {"not json",
                                    "[1, 2]",
                                    "\"text\"",
                                    "{\"a\": 1",
                                    "{\"a\": \"\xff\"}",
                                    "{\"a\": \"\xed\xa0\x80\"}",
                                    "{\"a\": \"\xc0\xaf\"}",
                                    "{\"a\": \"\x01\"}",
                                    R"({"a": "\x41"})",
                                    R"({"a": "\ud80"})",
                                    R"({"a": 01})",
                                    R"({"a": 1.})",
                                    R"({"a": NaN})",
                                    R"({"a": 1,})",
                                    R"({"a": 1} x)",
                                    deep};
  for (const std::string& text : unreadable) {
    SCOPED_TRACE(text.substr(0, 40));
    files.files.clear();
    files.files[path] = text;
    files.writes.clear();
    auto store = open({.defaults = {{"d", 1}}});
    EXPECT_EQ(store->keys(), std::vector<std::string>{"d"});
    timer.advance(1s);
    EXPECT_EQ(files.files[path], text);

    store->set("new", 2);
    store->save();
    EXPECT_EQ(file(), (Json{{"d", 1}, {"new", 2}}));
    EXPECT_EQ(kept_aside(), std::vector<std::string>{text});
    store->set("new", 3);
    store->save();
    EXPECT_EQ(files.writes.size(), 3u) << "kept once, not at every write";
    EXPECT_EQ(kept_aside(), std::vector<std::string>{text});
  }

  // An empty file has nothing to keep; a copy that cannot be written keeps
  // the original in place.
  files.files.clear();
  files.files[path] = "";
  open()->save();
  EXPECT_TRUE(kept_aside().empty());
  files.files[path] = "not json";
  auto store = open();
  files.failure = "No space left on device";
  const std::optional<std::string> failed = failure_text(store->save());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->starts_with("Could not write " + (path.parent_path() / "settings.json.unreadable-").string()))
      << *failed;
  EXPECT_TRUE(failed->ends_with(": No space left on device")) << *failed;
  EXPECT_EQ(files.files[path], "not json");
}

// A save that keeps failing on the same unreadable text keeps one copy of
// it, and the older distinct copies stay.
TEST_F(SettingsStoreTest, OneCopyIsKeptAsideForEachDistinctText) {
  for (int run = 1; run <= 5; ++run) {
    files.files[path] = "{broken " + std::to_string(run);
    open()->save();
  }
  files.files[path] = "{broken now";
  auto store = open();
  // The copy can be made, the file cannot be replaced.
  files.replace_failure = "No space left on device";
  for (int save = 0; save < 5; ++save) {
    store->set("knownTaskIds", {save});
    EXPECT_TRUE(failure_text(store->save()));
  }
  std::vector<std::string> kept;
  for (const auto& [file, text] : files.files) {
    if (file != path) kept.push_back(text);
  }
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"{broken 2", "{broken 3", "{broken 4", "{broken 5", "{broken now"}))
      << "the first went for the newest five; the rest stay";
}

// Each unreadable file is kept under a name of its own, never replacing an
// earlier one; the newest five stay.
TEST_F(SettingsStoreTest, EachUnreadableFileIsKeptAsideUnderItsOwnNameTheNewestFive) {
  std::vector<std::string> written;
  for (int run = 1; run <= 7; ++run) {
    // A broken file holding a token reference of its own, one run after another.
    written.push_back(R"({"extensionToken": "nuvra-protected:ref-)" + std::to_string(run) + "\"");
    files.files[path] = written.back();
    auto store = open();
    store->save();
    const std::vector<std::string> newest(written.end() - std::min<std::ptrdiff_t>(5, run), written.end());
    EXPECT_EQ(kept_aside(), newest) << "after run " << run;
  }
  for (const auto& [file, text] : files.files) {
    if (file != path) {
      EXPECT_TRUE(file.filename().string().starts_with("settings.json.unreadable-2")) << file;
    }
  }
  // A kept copy is never written over.
  for (const auto& write : files.writes) {
    EXPECT_EQ(std::ranges::count_if(files.writes, [&](const auto& other) { return other.path == write.path; }),
              write.path == path ? 7 : 1);
  }
}

// Every valid JSON object is read, whatever the JSON library can hold of it.
// Each odd value stands as a member of the program's own layout, in a
// member the program does not use and inside its own id list: it reads as
// the library can hold it, an entry the program cannot use is dropped from
// its list alone, and every member the store did not change is written back
// byte for byte.
TEST_F(SettingsStoreTest, OddValuesAreReadAndWrittenBackUnchanged) {
  const std::string at_depth_limit = std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']');
  Json nested = Json::array();
  for (std::size_t depth = 1; depth < kMaxJsonDepth - 1; ++depth) nested = Json::array({nested});
  struct Case {
    std::string text;
    // What the member reads as; what the id list keeps of it (nothing: dropped).
    Json reads_as;
    std::optional<Json> as_id;
  };
  const Case cases[] = {
      {"1e400", nullptr, std::nullopt},
      {"-1e400", nullptr, std::nullopt},
      {"-0", 0, 0},
      {"1E-400", 0.0, 0.0},
      {"12345678901234567890", 12345678901234567890u, 12345678901234567890u},
      {"-12345678901234567890", -12345678901234567890.0, -12345678901234567890.0},
      {"99999999999999999999", 1e20, 1e20},
      {R"("\ud800")", nullptr, std::nullopt},
      {R"("\udc00")", nullptr, std::nullopt},
      {R"("a\ud800\ud800b")", nullptr, std::nullopt},
      {R"("\ud83d\ude80")", "\U0001F680", "\U0001F680"},
      {R"("\u0000")", std::string(1, '\0'), std::string(1, '\0')},
      {R"(["x", "\ud800", 1e400, 2])", Json::array({"x", 2}), Json::array({"x", 2})},
      {R"({"k": "\udfff", "\udfff": 1, "n": 1e400, "m": -0})", Json{{"\uFFFD", 1}, {"m", 0}},
       Json{{"\uFFFD", 1}, {"m", 0}}},
      {at_depth_limit, nested, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // At the depth limit the list would be one level too deep for the file.
    const std::string entry = c.text == at_depth_limit ? "" : c.text + ", ";
    const std::string members = "  \"foreign\": " + c.text + ",\n  \"knownTaskIds\": [7, " + entry + "\"t-1\"]";
    files.files[path] = "{\n  \"apiBaseUrl\": \"https://a.example\",\n" + members + "\n}";
    auto store = open();
    EXPECT_EQ(store->get("foreign"), c.reads_as);
    Json ids = {7};
    if (c.as_id) ids.push_back(*c.as_id);
    ids.push_back("t-1");
    EXPECT_EQ(store->get("knownTaskIds"), ids);

    // Another member changed: these two are written back as they were.
    store->set("apiBaseUrl", "https://b.example");
    EXPECT_EQ(failure_text(store->save()), std::nullopt);
    EXPECT_EQ(files.files[path], "{\n  \"apiBaseUrl\": \"https://b.example\",\n" + members + "\n}");

    // The id list replaced by the program is written in its own form.
    store->set("knownTaskIds", Json::array({"t-2"}));
    store->save();
    EXPECT_EQ(files.files[path], "{\n  \"apiBaseUrl\": \"https://b.example\",\n  \"foreign\": " + c.text +
                                     ",\n  \"knownTaskIds\": [\n    \"t-2\"\n  ]\n}");
  }
}

// The program's own settings: a value it cannot use reads as absent, and
// stays in the file until the program replaces it.
TEST_F(SettingsStoreTest, UnusableSettingsReadAsAbsentAndStayInTheFile) {
  const std::string text =
      R"({"apiBaseUrl": "\ud800", "extensionToken": "tok\udc00", "notifiedTaskIds": ["a:new", "\udc00:due"]})";
  files.files[path] = text;
  auto store = open();
  EXPECT_EQ(store->get("apiBaseUrl"), Json(nullptr));
  EXPECT_EQ(store->get("extensionToken"), Json(nullptr));
  EXPECT_EQ(store->get("notifiedTaskIds"), Json::array({"a:new"}));
  store->save();
  EXPECT_EQ(files.files[path],
            "{\n  \"apiBaseUrl\": \"\\ud800\",\n  \"extensionToken\": \"tok\\udc00\",\n"
            "  \"notifiedTaskIds\": [\"a:new\", \"\\udc00:due\"]\n}");
  EXPECT_TRUE(protector.discarded.empty());
}

TEST_F(SettingsStoreTest, MissingFileIsCreatedByTheFirstSaveOnly) {
  auto store = open();
  EXPECT_EQ(store->size(), 0u);
  timer.advance(1s);
  EXPECT_FALSE(files.files.contains(path));
  store->save();
  EXPECT_EQ(files.files[path], "{}");
}

// Whatever fails, a save says so naming the file, and never takes effect
// later, even when another instance saves meanwhile: its changes go, all but
// the store's own bookkeeping, which the next write puts on disk.
TEST_F(SettingsStoreTest, FailedSaveNamesTheFileAndNeverTakesEffectLater) {
  struct Case {
    const char* what;
    std::function<void(MemoryFileSystem&, const std::filesystem::path&)> fail;
    std::string expected;
  };
  const std::string file_name = path.string();
  const Case cases[] = {
      {"full disk", [](auto& disk, auto&) { disk.failure = "No space left on device"; },
       "Could not write " + file_name + ": No space left on device"},
      {"unreadable file", [](auto& disk, auto& file) { disk.read_failures[file] = "Input/output error"; },
       "Could not read " + file_name + ": Input/output error"},
      {"lock held elsewhere", [](auto& disk, auto&) { disk.lock_failure = std::string(kLockHeldElsewhere); },
       std::string(kLockHeldElsewhere)},
      {"lock cannot be made", [](auto& disk, auto&) { disk.lock_failure = "Read-only file system"; },
       "Could not write " + file_name + ": Read-only file system"},
  };
  for (const Case& failing : cases) {
    SCOPED_TRACE(failing.what);
    files.files.clear();
    files.files[path] = R"({"apiBaseUrl": "https://old.example"})";
    auto store = open();
    store->set("apiBaseUrl", "https://failed.example");
    store->set("knownTaskIds", {7});
    failing.fail(files, path);
    EXPECT_EQ(failure_text(store->save()), failing.expected);
    EXPECT_EQ(store->get("apiBaseUrl"), Json("https://old.example"));
    EXPECT_EQ(store->get("knownTaskIds"), Json({7}));
    files.failure.reset();
    files.read_failures.clear();
    files.lock_failure.reset();

    // Another instance saves its URL; then this one writes for any reason.
    QueuedExecutor other_lane;
    TokenProtection other_tokens{protector, other_lane, timer};
    auto other = SettingsStore::open(path, {}, {files, timer, other_tokens});
    other->set("apiBaseUrl", "https://other.example");
    EXPECT_EQ(failure_text(other->save()), std::nullopt);
    store->set("notifiedTaskIds", {"7:new"});
    timer.advance(AUTO_SAVE_DELAY_MS);
    EXPECT_EQ(file(),
              (Json{{"apiBaseUrl", "https://other.example"}, {"knownTaskIds", {7}}, {"notifiedTaskIds", {"7:new"}}}));
  }
}

// What an automatic save could not write waits for the next write; one that
// met another instance's lock tries again by itself.
TEST_F(SettingsStoreTest, AutomaticSaveTriesAgainLater) {
  auto store = open();
  store->set("b", 2);
  files.failure = "No space left on device";
  timer.advance(AUTO_SAVE_DELAY_MS);
  files.failure.reset();
  EXPECT_FALSE(files.files.contains(path));
  EXPECT_EQ(failure_text(store->save()), std::nullopt);
  EXPECT_EQ(file(), (Json{{"b", 2}}));

  store->set("c", 3);
  files.lock_failure = std::string(kLockHeldElsewhere);
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(file(), (Json{{"b", 2}}));
  files.lock_failure.reset();
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(file(), (Json{{"b", 2}, {"c", 3}}));
}

TEST_F(SettingsStoreTest, ReloadTakesTheFileAsItIsNow) {
  files.files[path] = R"({"a": 1})";
  auto store = open();
  store->set("b", 2);
  files.files[path] = R"({"c": 3})";
  store->reload();
  EXPECT_EQ(store->keys(), std::vector<std::string>{"c"});
  timer.advance(1s);
  EXPECT_TRUE(files.writes.empty());
}

TEST_F(SettingsStoreTest, TokenIsWrittenOnlyInProtectedFormAndReadBackPlain) {
  auto store = open();
  store->set("extensionToken", "tok-SECRET-123");
  ASSERT_EQ(save_when_writable(*store), std::nullopt);

  const std::string& text = files.files[path];
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  EXPECT_TRUE(TokenProtection::is_protected(file()["extensionToken"].get<std::string>()));
  EXPECT_EQ(store->get("extensionToken"), Json("tok-SECRET-123"));
  EXPECT_EQ(store->entries(), (std::vector<std::pair<std::string, Json>>{{"extensionToken", "tok-SECRET-123"}}));

  // Saves and reads do not go back to the keyring; a token set again, even
  // the same, is sealed anew, and nothing is left to remove.
  save_when_writable(*store);
  EXPECT_EQ(protector.protect_calls, 1);
  store->set("extensionToken", "tok-SECRET-123");
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(protector.protect_calls, 1) << "an automatic save leaves a new token to the save";
  save_when_writable(*store);
  keyring_answers();
  EXPECT_EQ(protector.protect_calls, 2);
  EXPECT_EQ(protector.unprotect_calls, 0);
  EXPECT_EQ(file()["extensionToken"], std::string(kProtectedTokenPrefix) + "sealed-2");
  EXPECT_TRUE(protector.discarded.empty()) << "a sealed token refers to nothing outside the file";
}

TEST_F(SettingsStoreTest, ProtectedTokenIsRevealedOnceAheadOfTheFirstRead) {
  const Result<std::string> sealed = protector.protect("tok-earlier", path.string());
  files.files[path] =
      Json{{"extensionToken", std::string(kProtectedTokenPrefix) + sealed.value()}, {"knownTaskIds", {7}}}.dump();
  auto store = open();
  // While the keyring has not answered, nothing waits for it.
  EXPECT_EQ(store->get("knownTaskIds"), Json({7}));
  EXPECT_EQ(store->get("extensionToken"), Json(""));
  keyring_answers();
  EXPECT_EQ(store->get("extensionToken"), Json("tok-earlier"));
  EXPECT_EQ(store->get("extensionToken"), Json("tok-earlier"));
  EXPECT_EQ(protector.unprotect_calls, 1);
  save_when_writable(*store);
  EXPECT_EQ(protector.protect_calls, 1);  // only the one made above
}

// Bookkeeping of an older file is never lost for want of a keyring: its plain
// token is kept as it is on disk until the keyring can protect it.
TEST_F(SettingsStoreTest, PlainTokenOfAnOlderFileStaysUntilTheKeyringCanProtectIt) {
  files.files[path] = R"({"extensionToken": "old-plain-token", "knownTaskIds": [1]})";
  auto store = open();
  EXPECT_EQ(store->get("extensionToken"), Json("old-plain-token"));
  EXPECT_TRUE(files.writes.empty());

  protector.available = false;
  store->set("knownTaskIds", {1, 2});
  EXPECT_EQ(save_when_writable(*store), std::nullopt);
  EXPECT_EQ(file(), (Json{{"extensionToken", "old-plain-token"}, {"knownTaskIds", {1, 2}}}));
  keyring_answers();
  EXPECT_EQ(file()["extensionToken"], "old-plain-token");

  // The first write once the keyring is back protects it.
  protector.available = true;
  store->set("knownTaskIds", {1, 2, 3});
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(file()["knownTaskIds"], Json({1, 2, 3}));
  keyring_answers();
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(files.files[path].find("old-plain-token"), std::string::npos);
  EXPECT_TRUE(TokenProtection::is_protected(file()["extensionToken"].get<std::string>()));
  EXPECT_EQ(store->get("extensionToken"), Json("old-plain-token"));
}

// The settings screen saves the older file's plain token again as it
// stands: the save succeeds, and the token is sealed right after.
TEST_F(SettingsStoreTest, PlainTokenSavedAgainAsItStandsIsSealedRightAfter) {
  files.files[path] = R"({"extensionToken": "old-plain-token"})";
  auto store = open();
  store->set("extensionToken", "old-plain-token");
  EXPECT_EQ(failure_text(store->save()), std::nullopt);
  keyring_answers();
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(files.files[path].find("old-plain-token"), std::string::npos);
  EXPECT_EQ(store->get("extensionToken"), Json("old-plain-token"));
}

TEST_F(SettingsStoreTest, TokenThatCannotBeUnprotectedReadsEmpty) {
  files.files[path] = Json{{"extensionToken", std::string(kProtectedTokenPrefix) + "item-from-elsewhere"}}.dump();
  auto store = open();
  keyring_answers();
  EXPECT_EQ(store->get("extensionToken"), Json(""));
  // Nothing about it is lost by reading: it is written back as it was.
  store->save();
  EXPECT_EQ(file()["extensionToken"], std::string(kProtectedTokenPrefix) + "item-from-elsewhere");
}

TEST_F(SettingsStoreTest, EmptyTokenIsStoredEmptyWithoutTheKeyring) {
  auto store = open();
  store->set("extensionToken", "");
  store->save();
  EXPECT_EQ(file(), (Json{{"extensionToken", ""}}));
  EXPECT_EQ(store->get("extensionToken"), Json(""));
  EXPECT_EQ(protector.protect_calls, 0);
}

// A token the user typed never reaches the file in plain text; the save says
// why, and everything else is written with the file's token member kept.
TEST_F(SettingsStoreTest, NewTokenThatCannotBeProtectedFailsTheSaveOnly) {
  const std::string earlier_form = std::string(kProtectedTokenPrefix) + "item-from-earlier";
  struct Case {
    std::string file_token;  // the file's member, empty for none
    bool keyring_answers;
    std::string reason;
  };
  for (const Case& c : {Case{"", true, "no keyring is running"}, Case{earlier_form, true, "no keyring is running"},
                        Case{"", false, "the keyring did not answer"}}) {
    SCOPED_TRACE(c.file_token + (c.keyring_answers ? " answering" : " silent"));
    files.files[path] = c.file_token.empty()
                            ? R"({"apiBaseUrl": "https://x.example"})"
                            : Json{{"apiBaseUrl", "https://x.example"}, {"extensionToken", c.file_token}}.dump();
    auto store = open();
    keyring_answers();
    protector.available = false;
    store->set("extensionToken", "tok-plain");
    store->set("knownTaskIds", {1});

    std::optional<std::string> failure;
    if (c.keyring_answers) {
      failure = save_when_writable(*store);
    } else {
      store->when_token_writable(30s, [&] { failure = failure_text(store->save()); });
      timer.advance(30s);
    }
    EXPECT_EQ(failure, "Could not protect the extension token: " + c.reason + "\nStart a keyring.");
    Json expected = {{"apiBaseUrl", "https://x.example"}, {"knownTaskIds", {1}}};
    if (!c.file_token.empty()) expected["extensionToken"] = c.file_token;
    EXPECT_EQ(file(), expected);

    // What the caller was told stays true: the token is given up, and no
    // later write puts it in the file.
    protector.available = true;
    EXPECT_NE(store->get("extensionToken"), Json("tok-plain"));
    EXPECT_EQ(save_when_writable(*store), std::nullopt);
    EXPECT_EQ(file(), expected);
    store->set("extensionToken", "tok-plain");
    EXPECT_EQ(save_when_writable(*store), std::nullopt);
    EXPECT_EQ(files.files[path].find("tok-plain"), std::string::npos);
    EXPECT_TRUE(TokenProtection::is_protected(file()["extensionToken"].get<std::string>()));
    store->set("extensionToken", "");
    store->save();
    keyring_answers();
  }
}

// The keyring answers after the save stopped waiting and was reported as
// failed: the late answer is never written. An automatic save meanwhile
// neither gives the token up under the save's feet nor writes it.
TEST_F(SettingsStoreTest, LateKeyringAnswerOfAFailedSaveIsRemovedNotApplied) {
  auto store = open();
  store->set("extensionToken", "tok-late");
  std::optional<std::string> failure;
  store->when_token_writable(30s, [&] { failure = failure_text(store->save()); });
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(failure, std::nullopt);
  timer.advance(30s);
  EXPECT_EQ(failure, "Could not protect the extension token: the keyring did not answer\nStart a keyring.");
  keyring_answers();
  timer.advance(1s);
  EXPECT_EQ(file(), Json::object());
  EXPECT_EQ(store->get("extensionToken"), std::nullopt);

  // Answered in time, the same wait saves it.
  store->set("extensionToken", "tok-in-time");
  failure = "not saved";
  store->when_token_writable(30s, [&] { failure = failure_text(store->save()); });
  keyring_answers();
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(file(), (Json{{"extensionToken", std::string(kProtectedTokenPrefix) + "sealed-2"}}));
  EXPECT_EQ(store->get("extensionToken"), Json("tok-in-time"));
}

// A new token whose file write fails is given up: the token saved before
// stays, in the file and in what the store answers.
TEST_F(SettingsStoreTest, FailedSaveOfANewTokenLeavesTheSavedOneInPlace) {
  auto store = open();
  store->set("extensionToken", "tok-first");
  save_when_writable(*store);
  const Json saved = file();
  store->set("extensionToken", "tok-second");
  files.failure = "No space left on device";
  EXPECT_EQ(save_when_writable(*store), "Could not write " + path.string() + ": No space left on device");
  files.failure.reset();
  store->when_token_readable(30s, [] {});
  keyring_answers();
  EXPECT_EQ(store->get("extensionToken"), Json("tok-first"));
  timer.advance(1s);
  store->set("knownTaskIds", {1});
  EXPECT_EQ(save_when_writable(*store), std::nullopt);
  EXPECT_EQ(file()["extensionToken"], saved["extensionToken"]);
}

// A file of the version that kept the token in the keyring (its member names
// an item there) reads once, is sealed at the next write, and its item goes.
TEST_F(SettingsStoreTest, OlderKeyringItemIsReadThenSealedIntoTheFile) {
  protector.items["item-older"] = "tok-older";
  files.files[path] = Json{{"extensionToken", std::string(kProtectedTokenPrefix) + "item-older"}}.dump();
  auto store = open();
  keyring_answers();
  EXPECT_EQ(store->get("extensionToken"), Json("tok-older"));
  store->set("knownTaskIds", {1});
  store->save();
  EXPECT_EQ(file()["extensionToken"], std::string(kProtectedTokenPrefix) + "item-older") << "sealed meanwhile";
  keyring_answers();
  EXPECT_EQ(store->get("extensionToken"), Json("tok-older"));
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(file(), (Json{{"extensionToken", std::string(kProtectedTokenPrefix) + "sealed-1"}, {"knownTaskIds", {1}}}));
  keyring_answers();
  EXPECT_EQ(protector.discarded, std::vector<std::string>{"item-older"});
  EXPECT_EQ(protector.items.count("item-older"), 0u);
  EXPECT_EQ(store->get("extensionToken"), Json("tok-older"));

  QueuedExecutor next_lane;
  TokenProtection next_tokens{protector, next_lane, timer};
  auto next_start = SettingsStore::open(path, {}, {files, timer, next_tokens});
  next_lane.run_all();
  EXPECT_EQ(next_start->get("extensionToken"), Json("tok-older"));
}

// Two instances on one file save their tokens in turn; the last token saved
// is the one the next start reads, whatever the order, also when an instance
// is killed between the steps or a save's file write fails; nothing the file
// no longer refers to stays in the keyring.
TEST_F(SettingsStoreTest, LastTokenSavedWinsBetweenTwoInstances) {
  // One order more than the real keyring's table: an instance saving twice in a row.
  std::vector<test_support::TokenSaveOrder> orders = test_support::two_instance_orders;
  orders.push_back({{{'A'}, {'A'}, {'B'}, {'A'}}, "tok-A"});
  for (const bool killed : {false, true}) {
    for (const auto& order : orders) {
      SCOPED_TRACE(test_support::describe(order) + (killed ? "(killed)" : "(ended)"));
      protector.items.clear();
      files.files.clear();
      QueuedExecutor lane_a;
      QueuedExecutor lane_b;
      TokenProtection tokens_a{protector, lane_a, timer};
      TokenProtection tokens_b{protector, lane_b, timer};
      const StoreOptions options{.defaults = {}, .auto_save_delay = std::nullopt};
      auto a = SettingsStore::open(path, options, {files, timer, tokens_a});
      auto b = SettingsStore::open(path, options, {files, timer, tokens_b});
      for (const test_support::TokenSave& step : order.saves) {
        auto& store = step.instance == 'A' ? a : b;
        auto& lane = step.instance == 'A' ? lane_a : lane_b;
        // As the page saves: set, wait until the token is protected, save.
        store->set("extensionToken", std::string("tok-") + step.instance);
        store->when_token_writable(30s, [] {});
        lane.run_all();
        if (step.write_fails) files.failure = "No space left on device";
        store->save();
        files.failure.reset();
        lane.run_all();
        if (killed) {
          // Killed between the steps, and started again: no exit write.
          store = SettingsStore::open(path, options, {files, timer, step.instance == 'A' ? tokens_a : tokens_b});
          lane.run_all();
        }
      }
      if (!killed) {
        // Both end; each exit write follows a failed one only when the disk is still full.
        for (auto* store : {&a, &b}) {
          files.failure = "No space left on device";
          (*store)->save_on_exit();
          files.failure.reset();
        }
        lane_a.run_all();
        lane_b.run_all();
      }
      QueuedExecutor next_lane;
      TokenProtection next_tokens{protector, next_lane, timer};
      auto next_start = SettingsStore::open(path, {}, {files, timer, next_tokens});
      next_lane.run_all();
      EXPECT_EQ(next_start->get("extensionToken"), Json(order.read_next));
      EXPECT_TRUE(protector.discarded.empty()) << "nothing outside the file to remove";
    }
  }
}

// Two instances of the program share one file: each write applies only the
// keys its store changed onto the file as the other left it.
TEST_F(SettingsStoreTest, TwoProcessesKeepEachOthersChanges) {
  files.files[path] = R"({"apiBaseUrl": "https://x.example"})";
  QueuedExecutor other_lane;
  TokenProtection other_tokens{protector, other_lane, timer};
  auto first = open();
  auto second = SettingsStore::open(path, {}, {files, timer, other_tokens});

  first->set("knownTaskIds", {1, 2});
  first->set("extensionToken", "tok-new");
  save_when_writable(*first);
  second->set("notifiedTaskIds", {"2:new"});
  second->save();
  const Json written = file();
  EXPECT_EQ(written["knownTaskIds"], Json({1, 2}));
  EXPECT_EQ(written["notifiedTaskIds"], Json({"2:new"}));
  EXPECT_EQ(written["apiBaseUrl"], "https://x.example");
  EXPECT_TRUE(TokenProtection::is_protected(written["extensionToken"].get<std::string>()))
      << "the second instance does not put its older token back";

  // What the other wrote is what the second now reads.
  EXPECT_EQ(second->get("knownTaskIds"), Json({1, 2}));
  bool readable = false;
  second->when_token_readable(30s, [&] { readable = true; });
  other_lane.run_all();
  EXPECT_TRUE(readable);
  EXPECT_EQ(second->get("extensionToken"), Json("tok-new"));

  // A cleared store replaces the file whole.
  second->clear();
  second->save();
  EXPECT_EQ(file(), Json::object());
}

// A hand edit that breaks the file while the program runs is kept aside
// before the next write, as a file found broken at start-up is; the values
// the store read earlier do not come back.
TEST_F(SettingsStoreTest, FileBrokenWhileRunningIsKeptAsideBeforeTheNextWrite) {
  files.files[path] = R"({"apiBaseUrl": "https://a.example", "knownTaskIds": [1]})";
  auto store = open();
  const std::string broken = R"({"apiBaseUrl": "https://edited.example",})";
  files.files[path] = broken;
  store->set("notifiedTaskIds", {"1:new"});
  EXPECT_EQ(failure_text(store->save()), std::nullopt);
  EXPECT_EQ(kept_aside(), std::vector<std::string>{broken});
  EXPECT_EQ(file(), (Json{{"notifiedTaskIds", {"1:new"}}}));
  EXPECT_EQ(store->get("apiBaseUrl"), std::nullopt);
}

// Only a missing file is no file. One that is there but cannot be read is
// never written over: every write fails, naming the file and the cause,
// and the changes wait until it can be read again.
TEST_F(SettingsStoreTest, FileThatCannotBeReadIsLeftAsItIsAndTheWriteFails) {
  const std::string original = R"({"apiBaseUrl": "https://mine.example", "extensionToken": "nuvra-protected:mine"})";
  files.files[path] = original;
  files.read_failures[path] = "Input/output error";
  auto store = open();
  EXPECT_EQ(store->get("apiBaseUrl"), std::nullopt);
  store->set("knownTaskIds", {7});
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(failure_text(store->save()), "Could not read " + path.string() + ": Input/output error");
  EXPECT_TRUE(files.writes.empty());
  EXPECT_EQ(files.files[path], original);

  files.read_failures.clear();
  EXPECT_EQ(failure_text(store->save()), std::nullopt);
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://mine.example"},
                          {"extensionToken", "nuvra-protected:mine"},
                          {"knownTaskIds", {7}}}));
}

// The copy just made is the newest, also when earlier copies were stamped
// by a clock that was ahead; the oldest made goes.
TEST_F(SettingsStoreTest, KeptAsideCopyJustMadeStaysWhenTheClockIsBehind) {
  const std::filesystem::path folder = path.parent_path();
  for (int minute = 1; minute <= 5; ++minute) {
    files.files[folder / ("settings.json.unreadable-20990101T00" + std::to_string(10 + minute) + "00.000Z")] =
        "future " + std::to_string(minute);
  }
  files.files[path] = "broken now";
  open()->save();
  std::vector<std::string> kept;
  for (const auto& [file, text] : files.files) {
    if (file != path) kept.push_back(text);
  }
  std::ranges::sort(kept);
  EXPECT_EQ(kept, (std::vector<std::string>{"broken now", "future 2", "future 3", "future 4", "future 5"}));

  // The next copy counts on from there, whatever its time says.
  files.files[path] = "broken again";
  open()->save();
  EXPECT_EQ(files.files.count(folder / "settings.json.unreadable-20990101T001200.000Z"), 0u);
  EXPECT_EQ(kept_aside(), (std::vector<std::string>{"broken now", "broken again"}));
}

// Names that the JSON library reads alike (lone surrogates read as U+FFFD)
// are two members, each written back as the file held it.
TEST_F(SettingsStoreTest, MembersWhoseNamesReadAlikeStayApart) {
  files.files[path] = R"({"\ud800": 1, "\udc00": 2, "x": 3})";
  auto store = open();
  store->set("y", 4);
  store->save();
  EXPECT_EQ(files.files[path], "{\n  \"\\ud800\": 1,\n  \"\\udc00\": 2,\n  \"x\": 3,\n  \"y\": 4\n}");
}

// A write applies this store's own changes to the file as it is now, and
// nothing else: a key another instance removed stays removed, also after
// this store was cleared once.
TEST_F(SettingsStoreTest, WriteAppliesOnlyTheStoresOwnChanges) {
  files.files[path] = R"({"apiBaseUrl": "https://x.example", "a": 1, "b": 2})";
  QueuedExecutor other_lane;
  TokenProtection other_tokens{protector, other_lane, timer};
  auto first = open();
  auto second = SettingsStore::open(path, {}, {files, timer, other_tokens});

  second->erase("a");
  second->save();
  first->set("c", 3);
  first->save();
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://x.example"}, {"b", 2}, {"c", 3}}));
  EXPECT_FALSE(first->has("a")) << "the store follows the file it wrote";

  first->clear();
  first->save();
  EXPECT_EQ(file(), Json::object());
  second->set("d", 4);
  second->save();
  first->set("e", 5);
  first->save();
  EXPECT_EQ(file(), (Json{{"d", 4}, {"e", 5}}));

  // By hand as well.
  files.files[path] = R"({"e": 5})";
  first->set("f", 6);
  first->save();
  EXPECT_EQ(file(), (Json{{"e", 5}, {"f", 6}}));
}

// A file that went while the program runs (deleted, or a folder in its place
// for a while) is written anew with everything the store holds, so the
// user's settings survive the next bookkeeping write; from a file that is
// there, a key another instance removed stays removed.
TEST_F(SettingsStoreTest, FileThatWentIsWrittenAnewWithEverythingTheStoreHolds) {
  const std::string sealed = std::string(kProtectedTokenPrefix) + "sealed-9";
  files.files[path] = Json{{"apiBaseUrl", "https://mine.example"}, {"extensionToken", sealed}, {"x", 1}}.dump();
  auto store = open();
  files.read_failures[path] = "Is a directory";
  store->set("knownTaskIds", {1});
  timer.advance(AUTO_SAVE_DELAY_MS);
  files.read_failures.clear();
  files.files.erase(path);
  store->set("notifiedTaskIds", {"1:new"});
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://mine.example"},
                          {"extensionToken", sealed},
                          {"x", 1},
                          {"knownTaskIds", {1}},
                          {"notifiedTaskIds", {"1:new"}}}));

  files.files[path] = Json{{"apiBaseUrl", "https://mine.example"}, {"extensionToken", sealed}}.dump();
  store->set("knownTaskIds", {2});
  timer.advance(AUTO_SAVE_DELAY_MS);
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://mine.example"}, {"extensionToken", sealed}, {"knownTaskIds", {2}}}));
}

TEST_F(SettingsStoreTest, NonStringTokenIsKeptAsItIs) {
  files.files[path] = R"({"extensionToken": 12345})";
  auto store = open();
  EXPECT_EQ(store->get("extensionToken"), Json(12345));
  store->save();
  EXPECT_EQ(file(), (Json{{"extensionToken", 12345}}));
  EXPECT_EQ(protector.protect_calls, 0);
}

// With the real timer thread and several callers at once: no deadlock between
// the two locks, and the last save holds every change.
TEST(SettingsStoreThreads, ConcurrentChangesAndSavesEndWithEverythingWritten) {
  FakeTimer clock;  // only stamps the writes
  MemoryFileSystem memory(clock);
  std::mutex memory_mutex;
  struct LockedFiles final : FileSystem {
    LockedFiles(MemoryFileSystem& files, std::mutex& mutex) : files(files), mutex(mutex) {}
    Result<std::optional<std::string>> read_file(const std::filesystem::path& p) override {
      std::lock_guard lock(mutex);
      return files.read_file(p);
    }
    Result<void> write_file_atomically(const std::filesystem::path& p, std::string_view t) override {
      std::lock_guard lock(mutex);
      return files.write_file_atomically(p, t);
    }
    Result<void> create_file(const std::filesystem::path& p, std::string_view t) override {
      std::lock_guard lock(mutex);
      return files.create_file(p, t);
    }
    MemoryFileSystem& files;
    std::mutex& mutex;
  } locked(memory, memory_mutex);
  FakeProtector protector;
  ThreadTimer timer;
  QueuedExecutor keyring_lane;
  TokenProtection tokens(protector, keyring_lane, timer);
  auto store =
      SettingsStore::open("/data/settings.json", {.defaults = {}, .auto_save_delay = 1ms}, {locked, timer, tokens});

  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        store->set(std::to_string(w) + "-" + std::to_string(i), i);
        if (i % 20 == 0) store->save();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(failure_text(store->save()), std::nullopt);
  std::lock_guard lock(memory_mutex);
  EXPECT_EQ(object_from_file_text(memory.files["/data/settings.json"])->size(), 800u);
}

}  // namespace
}  // namespace nuvra
