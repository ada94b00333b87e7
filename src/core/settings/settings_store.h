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
// `<file name><kKeptAsideInfix><UTC time>-<n>`, where n counts the copies
// in the order they were made (the clock may go back), the newest few.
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
//
// Another instance of the program, or a hand edit, may change the file at
// any time. So every write reads the file as it is on disk now, keeps aside
// what it cannot read, applies this store's own changes since its last
// write, and replaces the file: nothing else of the file is touched.
class SettingsStore : public std::enable_shared_from_this<SettingsStore> {
 public:
  // Creates the store of `path` and reads its file. Every valid JSON object
  // is read: what the JSON library cannot hold of a member (a lone surrogate,
  // a number beyond a double) is left out of the value the store answers,
  // and the member's text is written back unchanged until the member is
  // changed. A file that is missing, unreadable, not JSON or not an object
  // leaves only the defaults, without complaint, and stays untouched.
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

  // Changes that each (re)start the automatic save. `clear` and `reset`
  // change the keys the store holds now, as that many `erase`s and `set`s.
  void set(const std::string& key, Json value);
  // Whether the key was there.
  bool erase(const std::string& key);
  void clear();
  // Back to the defaults the store was opened with.
  void reset();

  // Replaces the map by the defaults and what the file holds now, as opening
  // does, gives up the changes not yet written, and drops a pending
  // automatic save.
  void reload();

  // Cancels a pending automatic save and writes the store's changes into the
  // file as it is now. Answers why it failed, if it did:
  // - the file is there but cannot be read: nothing is written, and the text
  //   names the file and the cause;
  // - the file cannot be written: the operating system's text, and the
  //   changes stay for the next write;
  // - a new token has no protected form (the secret store refused or did not
  //   answer in time): everything else is written, the file keeps its token
  //   member, and the store gives the new token up, so that nothing the
  //   caller was told failed takes effect later.
  // The map follows the file as written, this store's later changes on top.
  Result<void> save();

  // Runs `then` once the token can be read or written without the secret
  // store, or once `wait` has passed (never, without a wait); at once when
  // nothing needs it. `then` may run on another thread and must not block.
  void when_token_readable(std::optional<std::chrono::milliseconds> wait, std::function<void()> then);
  void when_token_writable(std::chrono::milliseconds wait, std::function<void()> then);

 private:
  // A change of one key not yet written: its new value, or nothing for a
  // removal, and its number in the order of changes.
  struct Change {
    std::optional<Json> value;
    std::uint64_t number;
  };

  SettingsStore(std::filesystem::path path, StoreOptions options, StoreEnvironment environment);

  // Under the map's lock. Answers the file's text (empty when there is
  // none), or nothing when it cannot be read.
  std::optional<std::string> read_file_locked();
  void change_locked(const std::string& key, std::optional<Json> value);
  // `gives_up_token`: whether a new token that cannot be protected is given
  // up (a save the caller waits for) or stays for the next write.
  Result<void> write_file(bool gives_up_token);
  // Keeps the unreadable `text` of the file beside it, under a name of its
  // own; the newest `kKeptAsideFiles` stay.
  Result<void> keep_aside(const std::string& text);
  // Removes the keyring's items of this file that neither the file's text
  // nor a copy kept aside refers to.
  void sweep_unreferenced(const std::string& file_text);
  // Who the token's protection belongs to, for the platform's secret store.
  std::string owner() const;
  // The token as the map holds it, when it is a string.
  std::optional<std::string> token_locked() const;
  // The plain token the store has set and not yet written, if any.
  std::optional<std::string> new_token_locked() const;

  Json revealed(const std::string& key, const Json& value) const;
  // Protects the plain token an older file holds in the background; once it
  // is, the next write puts the protected form in its place, unless the
  // store has moved on to another token.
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
  // This store's own changes since its last write, by key.
  std::map<std::string, Change> changes_;
  std::uint64_t change_count_ = 0;
  // The token member as the file held it when last read or written.
  std::optional<Json> file_token_;

  std::mutex pending_mutex_;
  std::optional<Timer::TaskId> pending_task_;
  // Bumped whenever the pending save is replaced or cancelled: a timer task
  // that had already started when that happened finds itself outdated.
  std::uint64_t pending_generation_ = 0;
};

}  // namespace nuvra
