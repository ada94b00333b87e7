/*
 * Drives the settings store service the way the page does, by operation name and JSON arguments,
 * against an in-memory file system, a fake clock and a fake secret protector. The fixture queues
 * file work and keyring calls on two separate executors that run when a test tells them to, so a
 * test can hold the keyring back, move the clock, and see what is answered in between. One test
 * instead uses a lane with a real thread, because the exit write has to wait while the keyring
 * works. Replies are checked together with the file text left behind, since a wrong save may show
 * in just one of them.
 */
#include "core/settings/store_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "core/settings/json_format.h"
#include "core/test_support/queued_executor.h"
#include "core/test_support/service_call.h"
#include "core/test_support/settings_fakes.h"
#include "core/thread_pool.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProtector;
using test_support::FakeTimer;
using test_support::FixedDataFolder;
using test_support::MemoryFileSystem;
using test_support::QueuedExecutor;

// Holds one service and its fakes for each test. A file is put in place by writing to
// `files.files` before the store is opened, and a keyring item by writing to `protector.items`.
class StoreServiceTest : public ::testing::Test {
 protected:
  StoreServiceTest() { data_folder.folder = kFolder; }

  // The step given to `call_service` runs the executor before the keyring lane, because work on
  // the executor is what puts calls on the lane. Tests that need the keyring to stay silent use
  // `service.call` directly and run the two queues themselves.
  CallResult call(std::string_view operation, const Json& args) {
    return test_support::call_service(service, operation, args, [this] {
      executor.run_all();
      keyring_lane.run_all();
    });
  }
  // Uses a non-fatal check, so a refusal is reported with the operation and its error text. For
  // tests that expect success and want the value.
  Json ok(std::string_view operation, const Json& args) {
    const CallResult result = call(operation, args);
    EXPECT_TRUE(result.is_ok()) << operation << ": " << result.error_text();
    return result.value();
  }
  // The counterpart of `ok`: expects a failure and returns its text, so that tests can compare the
  // exact words the page would get.
  std::string refusal(std::string_view operation, const Json& args) {
    const CallResult result = call(operation, args);
    EXPECT_FALSE(result.is_ok()) << operation << " " << args.dump();
    return result.error_text();
  }
  Json load() {
    return ok("load", {{"path", "settings.json"}, {"options", {{"defaults", Json::object()}, {"autoSave", true}}}});
  }
  // Parses the file's text, so comparisons do not depend on layout or key order. Text that is not
  // an object becomes a JSON string, which equals no expected object, and the check fails with a
  // readable message.
  Json file(const std::string& name = "settings.json") {
    return object_from_file_text(files.files[kFolder / name]).value_or(Json("not an object"));
  }

  // Members are built in the order they are declared: `files` needs `timer`, and the constructor
  // body copies this folder into `data_folder`.
  const std::filesystem::path kFolder = test_support::fake_data_folder();
  QueuedExecutor executor;
  QueuedExecutor keyring_lane;
  FixedDataFolder data_folder;
  FakeTimer timer;
  MemoryFileSystem files{timer};
  FakeProtector protector;
  // Declared last, so it is built after the fakes it refers to and destroyed before them.
  StoreService service{executor, keyring_lane, data_folder, files, timer, protector};
};

TEST_F(StoreServiceTest, NamedStoreAndItsOperations) {
  EXPECT_EQ(service.id(), "store");
  for (std::string_view operation : {"load", "get", "set", "save", "has", "keys", "values", "entries", "length",
                                     "delete", "clear", "reset", "reload", "get_store"}) {
    EXPECT_TRUE(service.implements(operation)) << operation;
  }
  // An operation the service does not offer has to be denied, or the check above would also pass
  // for a service that says yes to everything.
  EXPECT_FALSE(service.implements("close"));
}

TEST_F(StoreServiceTest, WorkRunsOnTheExecutorAndRepliesFromThere) {
  bool answered = false;
  service.call("load", {{"path", "settings.json"}}, [&](CallResult) { answered = true; });
  // Nothing may happen on the caller's thread: no reply, no file read, just one task waiting on
  // the executor.
  EXPECT_FALSE(answered);
  EXPECT_EQ(files.reads, 0);
  EXPECT_EQ(executor.queued(), 1u);
  executor.run_all();
  EXPECT_TRUE(answered);
}

// Reads of an open store answer at once from memory, but never by waiting:
// a token not yet revealed is left to the background.
TEST_F(StoreServiceTest, ReadsOfAnOpenStoreAnswerAtOnceWhenNothingNeedsAWait) {
  // The text after the `nuvra-protected:` prefix names the keyring item, here `item-1`, whose
  // secret is set in `protector.items` below.
  files.files[kFolder / "settings.json"] =
      R"({"apiBaseUrl": "https://x.example", "extensionToken": "nuvra-protected:item-1"})";
  // A token stored without the prefix is its own value, so reading it needs no keyring.
  files.files[kFolder / "plain.json"] = R"({"extensionToken": "tok-plain"})";
  protector.items["item-1"] = "tok-kept";
  // Opened with the keyring not yet asked.
  const auto open = [&](std::string_view path) {
    Json handle;
    service.call("load", {{"path", path}}, [&](CallResult result) { handle = result.value(); });
    // Runs the file work alone. Any keyring call the opening makes stays queued on the lane.
    executor.run_all();
    return handle;
  };
  const Json rid = open("settings.json");
  const Json plain = open("plain.json");
  const auto at_once = [&](const Json& store, std::string_view key) -> std::optional<Json> {
    std::optional<Json> answer;
    service.call("get", {{"rid", store}, {"key", key}}, [&](CallResult result) { answer = result.value(); });
    return answer;
  };
  EXPECT_EQ(at_once(rid, "apiBaseUrl"), Json::array({"https://x.example", true}));
  // A missing key is also known from memory, so it too is answered without a wait.
  EXPECT_EQ(at_once(rid, "knownTaskIds"), Json::array({nullptr, false}));
  EXPECT_EQ(at_once(plain, "extensionToken"), Json::array({"tok-plain", true}));
  EXPECT_EQ(at_once(rid, "extensionToken"), std::nullopt) << "answered before the keyring";
  // The token read was handed to the executor instead of being answered or dropped.
  EXPECT_EQ(executor.queued(), 1u);
  // The lane goes first, so the token is already in memory when the queued read runs.
  keyring_lane.run_all();
  executor.run_all();
  EXPECT_EQ(at_once(rid, "extensionToken"), Json::array({"tok-kept", true}));
  // Still empty: the last read did not go through the executor.
  EXPECT_EQ(executor.queued(), 0u);
}

// A read that comes while another thread reads the file under the store's
// lock (a slow disk) neither waits for it nor answers from the map half-read.
TEST_F(StoreServiceTest, ReadDuringAFileReadIsLeftToTheWorker) {
  files.files[kFolder / "settings.json"] = R"({"apiBaseUrl": "https://old.example"})";
  const Json rid = load();
  files.files[kFolder / "settings.json"] = R"({"apiBaseUrl": "https://new.example"})";
  // `reading` tells the test that the worker is inside the file read, and `go_on` lets the worker
  // leave it. Together they fix the overlap without relying on sleeps.
  std::promise<void> reading;
  std::promise<void> go_on;
  // `share()` gives a future that can be copied, which lets the lambda holding it be copied too.
  files.while_reading = [&, done = go_on.get_future().share()] {
    reading.set_value();
    done.wait();
  };
  service.call("reload", {{"rid", rid}}, [](CallResult) {});
  std::thread worker([&] { executor.run_all(); });
  // Without this wait the `get` could arrive before the reload has started, and would then be
  // answered from the old values.
  reading.get_future().wait();
  std::optional<CallResult> read;
  // A `get` that waited for the store's lock would hang here, because the worker is released only
  // further down.
  service.call("get", {{"rid", rid}, {"key", "apiBaseUrl"}}, [&](CallResult result) { read = std::move(result); });
  EXPECT_FALSE(read);
  go_on.set_value();
  // Joining before `read` is looked at again keeps the two threads from touching it at the same
  // time.
  worker.join();
  // The hook refers to promises local to this test, and a second file read would set `reading`
  // twice, which throws.
  files.while_reading = nullptr;
  ASSERT_TRUE(read);
  // The reload was queued before the read, so the read sees the new file's value.
  EXPECT_EQ(read->value(), Json::array({"https://new.example", true}));
}

TEST_F(StoreServiceTest, CallsQueuedWhenTheServiceEndsAreStillAnswered) {
  auto ending = std::make_unique<StoreService>(executor, keyring_lane, data_folder, files, timer, protector);
  std::optional<CallResult> answer;
  ending->call("load", {{"path", "settings.json"}}, [&](CallResult result) { answer = result; });
  // The service goes while its `load` is still queued. The queued call shares ownership of the
  // stores, so it can still run and reply.
  ending.reset();
  executor.run_all();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_ok()) << answer->error_text();
}

TEST_F(StoreServiceTest, PageRoundTripThroughLoadGetSetSave) {
  const Json rid = load();
  ASSERT_TRUE(rid.is_number_integer());
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "apiBaseUrl"}}), Json::array({nullptr, false}));

  EXPECT_EQ(ok("set", {{"rid", rid}, {"key", "apiBaseUrl"}, {"value", "https://x.example/"}}), nullptr);
  // A number and a text that look alike must stay distinct through memory and file.
  EXPECT_EQ(ok("set", {{"rid", rid}, {"key", "knownTaskIds"}, {"value", {7, "7"}}}), nullptr);
  // A stored null is a value: reading it gives `[null, true]`, while a key never set gives `[null,
  // false]`.
  EXPECT_EQ(ok("set", {{"rid", rid}, {"key", "cleared"}, {"value", nullptr}}), nullptr);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "apiBaseUrl"}}), Json::array({"https://x.example/", true}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "cleared"}}), Json::array({nullptr, true}));

  EXPECT_EQ(ok("save", {{"rid", rid}}), nullptr);
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://x.example/"}, {"knownTaskIds", {7, "7"}}, {"cleared", nullptr}}));
}

TEST_F(StoreServiceTest, OneStorePerFileKeepsItsValuesAcrossLoads) {
  files.files[kFolder / "settings.json"] = R"({"a": 1})";
  const Json rid = load();
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 2}});
  files.files[kFolder / "settings.json"] = R"({"a": 3})";  // another program's change

  // Opening an open store returns the same handle and does not read the file again, so `a` stays 2
  // and the 3 on disk is not seen.
  EXPECT_EQ(load(), rid);
  // A different spelling of the same file must not open a second store, or the two would overwrite
  // each other's saves.
  EXPECT_EQ(ok("load", {{"path", "./settings.json"}}), rid);
  EXPECT_EQ(ok("get_store", {{"path", "settings.json"}}), rid);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), Json::array({2, true}));
  EXPECT_EQ(files.reads, 1);

  const Json other = ok("load", {{"path", "other.json"}});
  EXPECT_NE(other, rid);
  // `get_store` looks up without opening, so a path never loaded gives null and not an error.
  EXPECT_EQ(ok("get_store", {{"path", "never.json"}}), nullptr);
}

TEST_F(StoreServiceTest, StorePathsStayInsideTheDataFolder) {
  // The third path goes into `sub` but climbs two levels: `sub/..` cancels out and `../x.json` is
  // left, which is outside the folder. The empty path names no file.
  for (std::string_view path : {"/etc/passwd", "../settings.json", "sub/../../x.json", ""}) {
    const std::string text = refusal("load", {{"path", path}});
    EXPECT_TRUE(text.starts_with("store path must")) << text;
  }
  // The refusals come before any file is touched.
  EXPECT_EQ(files.reads, 0);

  // Subfolders are allowed, and a save writes the file even though no key was set.
  const Json rid = ok("load", {{"path", "profiles/work.json"}});
  ok("save", {{"rid", rid}});
  EXPECT_TRUE(files.files.contains(kFolder / "profiles/work.json"));
}

TEST_F(StoreServiceTest, LoadFailsWhenTheDataFolderCannotBeNamed) {
  data_folder.folder.reset();
  EXPECT_EQ(refusal("load", {{"path", "settings.json"}}), "the application data folder could not be determined");
}

TEST_F(StoreServiceTest, LoadOptionsSetDefaultsAndTheAutomaticSave) {
  files.files[kFolder / "settings.json"] = R"({"b": "file"})";
  // Defaults fill in what the file lacks: `a` comes from the defaults, while `b` is in both and
  // the file's value wins.
  const Json rid = ok("load", {{"path", "settings.json"},
                               {"options", {{"defaults", {{"a", "default"}, {"b", "default"}}}, {"autoSave", 250}}}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), Json::array({"default", true}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "b"}}), Json::array({"file", true}));

  ok("set", {{"rid", rid}, {"key", "c"}, {"value", 1}});
  // With `autoSave` at 250, the change is still unwritten at 249 ms and is written at 250 ms.
  timer.advance(249ms);
  EXPECT_TRUE(files.writes.empty());
  timer.advance(1ms);
  EXPECT_EQ(files.writes.size(), 1u);

  const Json manual = ok("load", {{"path", "manual.json"}, {"options", {{"autoSave", false}}}});
  ok("set", {{"rid", manual}, {"key", "c"}, {"value", 1}});
  timer.advance(10s);
  // The count stays at 1: the manual store wrote nothing in ten seconds, and the first store did
  // not repeat its save.
  EXPECT_EQ(files.writes.size(), 1u);
}

TEST_F(StoreServiceTest, MalformedArgumentsAreRefusedWithTheirName) {
  const Json rid = load();
  EXPECT_EQ(refusal("load", Json::object()), "invalid args `path` for command `load`: expected a string");
  // A number is accepted as a delay, but a negative one is refused and not treated as "off".
  EXPECT_EQ(refusal("load", {{"path", "s.json"}, {"options", {{"autoSave", -1}}}}),
            "invalid args `options.autoSave` for command `load`: expected a boolean or a whole "
            "number of milliseconds");
  EXPECT_EQ(refusal("load", {{"path", "s.json"}, {"options", {{"defaults", {1}}}}}),
            "invalid args `options.defaults` for command `load`: expected an object");
  EXPECT_EQ(refusal("get", {{"key", "a"}}), "invalid args `rid` for command `get`: expected a store handle");
  EXPECT_EQ(refusal("get", {{"rid", 99}, {"key", "a"}}), "no settings store has the handle 99");
  EXPECT_EQ(refusal("get", {{"rid", rid}, {"key", 5}}), "invalid args `key` for command `get`: expected a string");
  // Leaving `value` out is an error, although an explicit null is accepted and stored.
  EXPECT_EQ(refusal("set", {{"rid", rid}, {"key", "a"}}), "invalid args `value` for command `set`: missing");
  // Arguments that are not an object at all get the same refusal as an object without `rid`.
  EXPECT_EQ(refusal("save", Json::array()), "invalid args `rid` for command `save`: expected a store handle");
}

TEST_F(StoreServiceTest, CollectionOperations) {
  const Json rid = load();
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  ok("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok"}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), 2);
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "a"}}), true);

  // Sorts before comparing, so the tests do not fix the order in which a store lists its keys.
  // JSON numbers sort before strings, hence `1` ahead of `"tok"`.
  auto sorted = [](Json list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(sorted(ok("keys", {{"rid", rid}})), Json({"a", "extensionToken"}));
  EXPECT_EQ(sorted(ok("values", {{"rid", rid}})), Json({1, "tok"}));
  // `Json::array` is spelled out because a braced list of pairs that start with a string would
  // become an object.
  EXPECT_EQ(sorted(ok("entries", {{"rid", rid}})),
            Json::array({Json::array({"a", 1}), Json::array({"extensionToken", "tok"})}));

  ok("save", {{"rid", rid}});
  EXPECT_EQ(sorted(ok("values", {{"rid", rid}})), Json({1, "tok"})) << "the token is answered plain";
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "a"}}), true);
  // The second delete finds nothing and says so with false, not with an error.
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "a"}}), false);
  ok("clear", {{"rid", rid}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
}

// The page is told which file and why; what it was told failed is gone.
TEST_F(StoreServiceTest, FailedSaveReachesThePageNamingTheFile) {
  const Json rid = load();
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
  files.failure = "No space left on device";
  EXPECT_EQ(refusal("save", {{"rid", rid}}),
            "Could not write " + (*data_folder.folder / "settings.json").string() + ": No space left on device");
  // `a` was never in the file, so after the failed save it is missing again and not merely
  // unsaved.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), Json::array({nullptr, false}));
}

TEST_F(StoreServiceTest, ExitWriteSavesEveryStoreAndEndsPendingSaves) {
  const Json rid = load();
  // This store has no changes, yet the exit write still creates its file, as an empty object.
  ok("load", {{"path", "untouched.json"}});
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", 1}});

  service.shut_down();
  EXPECT_EQ(file(), (Json{{"a", 1}}));
  EXPECT_EQ(files.files[kFolder / "untouched.json"], "{}");
  EXPECT_EQ(files.writes.size(), 2u);
  // The `set` had an automatic save pending. If it outlived the exit write and came due within
  // this second, it would show as a third write.
  timer.advance(1s);
  EXPECT_EQ(files.writes.size(), 2u);
}

TEST_F(StoreServiceTest, ExitWriteDropsFailures) {
  load();
  files.failure = "Read-only file system";
  service.shut_down();
  // `shut_down` returns normally although the write failed.
  EXPECT_TRUE(files.writes.empty());
}

// A keyring lane whose every call takes a moment to start.
class SlowLane final : public Executor {
 public:
  void post(std::function<void()> task) override {
    pool_.post([task = std::move(task)] {
      // The 50 ms are well under `kExitKeyringWait` (1000 ms), so each call can finish in time,
      // but an exit that did not wait at all would miss them.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      task();
    });
  }

 private:
  // A single thread keeps the calls in order and one at a time, as the service expects of its
  // keyring lane.
  ThreadPool pool_{1};
};

// The exit write's removal of the earlier version's item it replaced is
// carried out before the keyring is given up on.
TEST(StoreServiceExit, ReplacedItemIsRemovedBeforeTheKeyringIsGivenUp) {
  QueuedExecutor executor;
  SlowLane lane;
  FixedDataFolder data_folder;
  data_folder.folder = test_support::fake_data_folder();
  FakeTimer timer;
  MemoryFileSystem files{timer};
  FakeProtector protector;
  files.files[*data_folder.folder / "settings.json"] = R"({"extensionToken": "nuvra-protected:item-old"})";
  protector.items["item-old"] = "tok-old";
  StoreService service{executor, lane, data_folder, files, timer, protector};
  // Runs the executor only, since the slow lane works on its own thread.
  const auto run = [&] { executor.run_all(); };
  const Json rid = test_support::call_service(service, "load", {{"path", "settings.json"}}, run).value();
  test_support::call_service(service, "set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok-new"}}, run);

  // Two keyring steps happen in here: `tok-new` is protected as `sealed-1` for the file, and after
  // the write `item-old`, which the file no longer names, is removed.
  service.shut_down();
  EXPECT_TRUE(protector.stopped);
  EXPECT_EQ(protector.items, (std::map<std::string, std::string>{{"sealed-1", "tok-new"}}));
  EXPECT_EQ(protector.discarded, std::vector<std::string>{"item-old"});
  EXPECT_EQ(object_from_file_text(files.files[*data_folder.folder / "settings.json"]),
            (Json{{"extensionToken", "nuvra-protected:sealed-1"}}));
}

// A keyring that has not answered holds up nothing but the reads of the token
// itself, and those only until the wait is over.
TEST_F(StoreServiceTest, StalledKeyringHoldsUpOnlyTheTokenItself) {
  files.files[kFolder / "settings.json"] = R"({"extensionToken": "nuvra-protected:item-1", "knownTaskIds": [7]})";
  protector.items["item-1"] = "tok-kept";
  Json rid;
  service.call("load", {{"path", "settings.json"}}, [&](CallResult result) { rid = result.value(); });
  executor.run_all();
  std::vector<CallResult> token_reads;
  for (int read = 0; read < 3; ++read) {
    service.call("get", {{"rid", rid}, {"key", "extensionToken"}},
                 [&](CallResult result) { token_reads.push_back(std::move(result)); });
  }
  executor.run_all();
  // The executor has finished its work and the reads are still open, so they wait without
  // occupying it.
  EXPECT_TRUE(token_reads.empty());
  std::optional<CallResult> other;
  service.call("get", {{"rid", rid}, {"key", "knownTaskIds"}}, [&](CallResult result) { other = std::move(result); });
  executor.run_all();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->value(), Json::array({Json::array({7}), true}));

  // One advance ends the wait of all three reads, since they began at the same clock time.
  timer.advance(kTokenReadWait);
  ASSERT_EQ(token_reads.size(), 3u);
  // Stored, but not to be had for now: not the same as no token at all.
  EXPECT_EQ(token_reads[0].value(), Json::array({"", true, "unavailable"}));
  // Reads while the keyring still has not answered wait no more.
  std::optional<CallResult> again;
  service.call("get", {{"rid", rid}, {"key", "extensionToken"}}, [&](CallResult result) { again = std::move(result); });
  executor.run_all();
  // Advancing by zero fires only what is already due, so an answer here proves that no new wait
  // was started.
  timer.advance(std::chrono::milliseconds::zero());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value(), Json::array({"", true, "unavailable"}));

  keyring_lane.run_all();  // answered at last: read from memory from now on
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "extensionToken"}}), Json::array({"tok-kept", true}));
  // Five token reads shared a single keyring call.
  EXPECT_EQ(protector.unprotect_calls, 1);
}

// "Save & Connect" pressed twice while the keyring has not answered (its
// unlock prompt waits): each press is answered for itself, neither as saved,
// and nothing of either reaches the file later; answered in time, both are.
TEST_F(StoreServiceTest, TwoPressesWhileTheKeyringWaitsEachGetTheirTrueAnswer) {
  files.files[kFolder / "settings.json"] = R"({"apiBaseUrl": "https://old.example"})";
  const Json rid = load();
  // One press sets the address and the token and then saves, without waiting for replies in
  // between. The lane is not run, so the save stays open until the keyring or the clock moves.
  const auto press = [&](std::optional<CallResult>& answer) {
    for (const auto& [key, value] : {std::pair{"apiBaseUrl", "https://new.example"}, {"extensionToken", "tok-new"}}) {
      service.call("set", {{"rid", rid}, {"key", key}, {"value", value}}, [](CallResult) {});
    }
    service.call("save", {{"rid", rid}}, [&](CallResult result) { answer = std::move(result); });
    executor.run_all();
  };
  std::optional<CallResult> first;
  std::optional<CallResult> second;
  press(first);
  timer.advance(std::chrono::seconds(1));
  press(second);
  // The clock is now at 30 s. The first press has waited its full `kKeyringWait`, while the
  // second, made at 1 s, has waited 29 s.
  timer.advance(kKeyringWait - std::chrono::seconds(1));
  executor.run_all();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->is_ok());
  EXPECT_FALSE(second) << "the second press waits its own time";
  // At 31 s the second press has had its 30 s as well.
  timer.advance(std::chrono::seconds(1));
  executor.run_all();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->is_ok()) << "a press answered as saved that was not";
  // The late answer arrives after both presses were told they failed, so it must not bring their
  // values back. The 5 s that follow give a leftover automatic save the chance to show itself.
  keyring_lane.run_all();  // the keyring answers late
  timer.advance(std::chrono::seconds(5));
  executor.run_all();
  EXPECT_EQ(file(), (Json{{"apiBaseUrl", "https://old.example"}}));
  // Memory has gone back to the file's value too, so the page does not read an address it was told
  // was not saved.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "apiBaseUrl"}}), Json::array({"https://old.example", true}));

  first.reset();
  second.reset();
  press(first);
  press(second);
  // This time the keyring answers before the clock moves, and one run of the lane is enough for
  // both saves.
  keyring_lane.run_all();
  executor.run_all();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->is_ok()) << first->error_text();
  EXPECT_TRUE(second->is_ok()) << second->error_text();
  EXPECT_EQ(file()["apiBaseUrl"], "https://new.example");
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "extensionToken"}}), Json::array({"tok-new", true}));
}

// A token stored in a keyring that is locked or not running is told apart
// from no token, and kept in the file through every later write; one that can
// never be read (another keyring's) reads as no token.
TEST_F(StoreServiceTest, TokenTheKeyringCannotGiveNowIsToldApartAndKept) {
  const std::string file = R"({"extensionToken": "nuvra-protected:item-1", "knownTaskIds": [7]})";
  files.files[kFolder / "settings.json"] = file;
  protector.items["item-1"] = "tok-kept";
  protector.available = false;
  const Json rid = load();
  keyring_lane.run_all();
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "extensionToken"}}), Json::array({"", true, "unavailable"}));
  // Changes another key, so the file really is rewritten while the token cannot be read.
  ok("set", {{"rid", rid}, {"key", "knownTaskIds"}, {"value", {8}}});
  ok("save", {{"rid", rid}});
  service.shut_down();
  // Looks at the raw text, to show that the reference itself survived both the save and the exit
  // write.
  EXPECT_NE(files.files[kFolder / "settings.json"].find(R"("extensionToken": "nuvra-protected:item-1")"),
            std::string::npos);

  // Unlocked: the next read asks again and finds it.
  protector.available = true;
  std::optional<CallResult> read;
  service.call("get", {{"rid", rid}, {"key", "extensionToken"}}, [&](CallResult result) { read = std::move(result); });
  executor.run_all();
  keyring_lane.run_all();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value(), Json::array({"tok-kept", true}));

  // The keyring answers now but has no `item-9`. The reply therefore lacks the third member, which
  // is kept for tokens that may still be had later.
  protector.items.clear();
  files.files[kFolder / "other.json"] = R"({"extensionToken": "nuvra-protected:item-9"})";
  const Json other = ok("load", {{"path", "other.json"}});
  EXPECT_EQ(ok("get", {{"rid", other}, {"key", "extensionToken"}}), Json::array({"", true}));
}

TEST_F(StoreServiceTest, OpeningAheadReadsTheFileAndRevealsTheTokenBeforeThePageAsks) {
  files.files[kFolder / "settings.json"] = R"({"extensionToken": "nuvra-protected:item-1"})";
  protector.items["item-1"] = "tok-kept";
  service.open_ahead("settings.json");
  EXPECT_EQ(files.reads, 0);  // in the background
  executor.run_all();
  keyring_lane.run_all();
  // The keyring was asked although no read of the token had been made.
  EXPECT_EQ(protector.unprotect_calls, 1);

  // The page's opening finds the store open, and reads the token from memory at once.
  const Json rid = load();
  std::optional<CallResult> token;
  service.call("get", {{"rid", rid}, {"key", "extensionToken"}}, [&](CallResult result) { token = std::move(result); });
  executor.run_all();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->value(), Json::array({"tok-kept", true}));
  // Both counts stay at 1: the page's opening and its read added no file read and no keyring call.
  EXPECT_EQ(files.reads, 1);
  EXPECT_EQ(protector.unprotect_calls, 1);
}

TEST_F(StoreServiceTest, OpeningAheadLeavesAFailureToThePage) {
  data_folder.folder.reset();
  service.open_ahead("settings.json");
  executor.run_all();
  // With the folder back, the page's own opening must succeed, so the earlier failure may not
  // leave a broken store behind for this path.
  data_folder.folder = kFolder;
  EXPECT_TRUE(load().is_number_integer());
}

TEST_F(StoreServiceTest, ExitWriteKeepsTheFileTokenWhenTheKeyringDoesNotAnswerInTime) {
  files.files[kFolder / "settings.json"] = R"({"extensionToken": "old-plain"})";
  const Json rid = load();
  ok("set", {{"rid", rid}, {"key", "knownTaskIds"}, {"value", {7}}});
  service.call("set", {{"rid", rid}, {"key", "extensionToken"}, {"value", "tok-new"}}, [](CallResult) {});
  executor.run_all();
  // The lane is empty at this point: setting a token does not ask the keyring, which is left to
  // the save.
  keyring_lane.run_all();  // nothing asked the keyring yet

  service.shut_down();  // the keyring lane never runs: a hung keyring
  // The other change is written and the token in the file stays as it was. `tok-new` is not
  // written unprotected in its place.
  EXPECT_EQ(file(), (Json{{"extensionToken", "old-plain"}, {"knownTaskIds", {7}}}));
}

// The file adds one level around every value: a value the reader could not
// take back inside the file is refused before it is stored.
TEST_F(StoreServiceTest, ValuesTooDeepForTheFileAreRefused) {
  const Json rid = load();
  // Wraps the number 1 in `depth` arrays: `nested(2)` is `[[1]]`.
  auto nested = [](std::size_t depth) {
    Json value = 1;
    for (std::size_t level = 0; level < depth; ++level) value = Json::array({value});
    return value;
  };
  // The file's own object counts as one level, so 127 arrays make 128 levels, the most that is
  // accepted. The 128 arrays tried next would make 129.
  for (const std::size_t depth : {std::size_t{1}, std::size_t{126}, std::size_t{127}}) {
    EXPECT_EQ(ok("set", {{"rid", rid}, {"key", "v"}, {"value", nested(depth)}}), nullptr) << depth;
  }
  for (const std::size_t depth : {std::size_t{128}, std::size_t{1000}}) {
    EXPECT_EQ(refusal("set", {{"rid", rid}, {"key", "v"}, {"value", nested(depth)}}),
              "invalid args `value` for command `set`: nested too deeply for the settings file")
        << depth;
  }
  // Defaults end up in the same file, so they are held to the same limit when the store is loaded.
  EXPECT_EQ(refusal("load", {{"path", "other.json"}, {"options", {{"defaults", {{"v", nested(128)}}}}}}),
            "invalid args `options.defaults` for command `load`: nested too deeply for the "
            "settings file");

  ok("save", {{"rid", rid}});
  // The refused sets left `v` alone, so the file holds the last accepted value.
  EXPECT_EQ(file()["v"], nested(127)) << "the deepest value the file holds reads back";
}

}  // namespace
}  // namespace nuvra
