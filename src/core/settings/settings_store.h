// One settings store: the content of one settings file, held in memory as an
// unordered map from key to JSON value, read once when the store is opened
// and written back whole on request, after a quiet time following each
// change, and when the program ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/host_service.h"
#include "core/platform/file_system.h"
#include "core/platform/timer.h"
#include "core/result.h"
#include "core/settings/json_format.h"
#include "core/settings/token_protection.h"

namespace nuvra {

// Quiet time after the last change before a store writes its file by itself.
inline constexpr std::chrono::milliseconds AUTO_SAVE_DELAY_MS{100};

using SettingsMap = std::unordered_map<std::string, Json>;

// Unreadable settings files kept aside beside the file: named
// `<file name><kKeptAsideInfix><UTC time>`, the newest few.
inline constexpr std::string_view kKeptAsideInfix = ".unreadable-";
inline constexpr std::size_t kKeptAsideFiles = 5;

struct StoreOptions {
  // The values the store starts from before the file is read.
  SettingsMap defaults;
  // Quiet time before the automatic save; nothing for no automatic save.
  std::optional<std::chrono::milliseconds> auto_save_delay = AUTO_SAVE_DELAY_MS;
};

// What every store of the process shares. All must outlive the stores.
struct StoreEnvironment {
  FileSystem& files;
  Timer& timer;
  TokenProtection& tokens;
};

// Thread-safe. The map has one lock, held only while an operation works on
// the map itself; writes of the file are serialised by a lock of their own;
// the pending automatic save has a third. No operation waits for the
// platform's secret store: the token is protected and revealed in the
// background, and the `when_token_*` steps let a caller wait for that
// without holding a thread.
class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  // Creates the store of `path` and reads its file. Every valid JSON object
  // is read: what the JSON library cannot hold of a member (a lone surrogate,
  // a number beyond a double) is left out of the value the store answers,
  // and the member's text is written back unchanged until the member is
  // changed. A file that is missing, unreadable, not JSON or not an object
  // leaves only the defaults, without complaint; the file itself stays untouched until the next write, which
  // first keeps an unreadable one as `<path>.unreadable` (one copy, replaced
  // the next time), so a hand edit gone wrong loses nothing.
  static std::shared_ptr<SettingsStore> open(std::filesystem::path path, StoreOptions options,
                                             StoreEnvironment environment);
  ~SettingsStore();

  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The value under `key`, nothing when absent. The extension token is
  // answered as the plain token, the empty text while that is not known.
  std::optional<Json> get(const std::string& key);
  // Whether a token is stored that cannot be read for now (the secret store
  // is locked, not answering or not running): `get` then answers the empty
  // text for it, and the file keeps it as it stands until the token is set.
  bool token_unavailable_now();
  bool has(const std::string& key);
  std::vector<std::string> keys();
  // Every member, the extension token as the plain token.
  std::vector<std::pair<std::string, Json>> entries();
  std::size_t size();

  // Changes that each (re)start the automatic save. A write applies the keys
  // this store changed onto the file as another process may have left it;
  // the other keys are taken from the file. After `clear` or `reset` the map
  // replaces the file whole.
  void set(const std::string& key, Json value);
  // Whether the key was there.
  bool erase(const std::string& key);
  void clear();
  // Back to the defaults the store was opened with.
  void reset();

  // Replaces the map by the defaults and what the file holds now, as opening
  // does, and drops a pending automatic save.
  void reload();

  // Cancels a pending automatic save and writes the whole map. Answers why
  // it failed, if it did, the map keeping its values either way. A token that has
  // no protected form yet never reaches the file in plain text: the file
  // keeps its token member as it stands, everything else is written, and the
  // token is protected in the background and written once it is; a token
  // that differs from the file's makes the save answer why it failed.
  Result<void> save();

  // Runs `then` once the token can be read or written without the secret
  // store, or once `wait` has passed (never, without a wait); at once when
  // nothing needs it. `then` may run on another thread and must not block.
  void when_token_readable(std::optional<std::chrono::milliseconds> wait, std::function<void()> then);
  void when_token_writable(std::chrono::milliseconds wait, std::function<void()> then);

 private:
  SettingsStore(std::filesystem::path path, StoreOptions options, StoreEnvironment environment);

  // Under the map's lock.
  void read_file_locked();
  Result<void> write_file();
  // Keeps the file as it is now beside it, when it is still unreadable.
  Result<void> keep_unreadable_file();
  // Who the token's protection belongs to, for the platform's secret store.
  std::string owner() const;
  // The token as the map holds it, when it is a string.
  std::optional<std::string> token_locked() const;

  Json revealed(const std::string& key, const Json& value) const;
  // Protects a token of the map in the background; a store still holding it
  // then writes it, one that has moved on gives the new form up.
  void protect_in_background(const std::string& token);
  void schedule_auto_save();
  void cancel_auto_save();
  void run_auto_save(std::uint64_t generation);

  const std::filesystem::path path_;
  const StoreOptions options_;
  const StoreEnvironment environment_;

  std::mutex write_mutex_;
  std::mutex map_mutex_;
  SettingsMap map_;
  // The token member as the file holds it: written back as it stands while
  // the map's token has no protected form, and its keyring item removed once
  // the file no longer refers to it.
  std::optional<Json> file_token_;
  // Whether the file held text the store could not read, not yet kept aside.
  bool file_unreadable_ = false;
  // Each member's text as the file holds it, written back as it stands while
  // the store has not changed the member: the JSON library cannot hold every
  // valid value (a lone surrogate, 1e400), and nothing of it is to be lost.
  std::map<std::string, MemberText> file_texts_;
  // Whether the map is to replace the file whole.
  // The keys this store changed and has not written since, each with the
  // number of its last change.
  std::map<std::string, std::uint64_t> changed_keys_;
  std::uint64_t change_count_ = 0;
  bool replaces_file_ = false;

  std::mutex pending_mutex_;
  std::optional<Timer::TaskId> pending_task_;
  // Bumped whenever the pending save is replaced or cancelled: a timer task
  // that had already started when that happened finds itself outdated.
  std::uint64_t pending_generation_ = 0;
};

}  // namespace nuvra
