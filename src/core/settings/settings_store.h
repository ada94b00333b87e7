// One settings store: the content of one settings file, with this process's
// changes on top, written on request, after a quiet time following each
// change, and when the program ends.
//
// The one rule: the file is the truth. Every write reads the file as it is
// on disk now (another instance or a hand edit may have changed it), keeps
// aside what it cannot read, applies this store's own changes and replaces
// the file whole, under the file's lock; the token is sealed inside the file,
// so one replace changes the URL and the token together. A save the caller
// was told failed never takes effect later: only the store's own bookkeeping
// (`knownTaskIds`, `notifiedTaskIds`) is tried again by itself.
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
// in the order they were made (the clock may go back), the newest few, one
// per distinct text.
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
// the map itself; writes of the file are serialised by a lock of their own
// and, between processes, by the file's lock; the pending automatic save has
// a third. No operation waits for the platform's secret store: the token is
// protected and revealed in the background, and the `when_token_*` steps let
// a caller wait for that without holding a thread.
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
  // What `get` answers, found without waiting: `busy` when the map's lock is
  // held elsewhere (a file being read) or a stored protected token is not
  // known yet, and `get` is then for a thread that may wait.
  struct ImmediateRead {
    bool busy = false;
    std::optional<Json> value;
  };
  ImmediateRead get_now(const std::string& key);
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

  // A save asked for: cancels a pending automatic save and answers the
  // save's ticket. The changes made so far are the save's own: no automatic
  // save writes them meanwhile, and they go if the save fails.
  std::uint64_t begin_save();

  // Writes the store's changes into the file as it is now; `ticket` is the
  // one `begin_save` answered, nothing for a save asked for now. Answers why
  // it failed, if it did, in words that name the file:
  // - another process holds the file's lock for too long;
  // - the file is there but cannot be read, or cannot be kept aside;
  // - the file cannot be written;
  // - a new token has no protected form (the secret store refused or did not
  //   answer in time): only the bookkeeping is written.
  // On failure the save's own changes other than the bookkeeping are given
  // up, so that nothing the caller was told failed takes effect later. The
  // map follows the file as written, this store's later changes on top.
  Result<void> save(std::optional<std::uint64_t> ticket = std::nullopt);
  // The last write of the program: everything the store holds, a token that
  // cannot be protected given up. Nobody is told how it went.
  void save_on_exit();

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

  // Who asked for a write: a save the caller waits for, the automatic save,
  // or the exit write.
  enum class Writer { kSave, kAutomatic, kExit };
  // A plain token of an older file, or an outdated protected form, sealed
  // anew: the next write puts `form` in place of `member`.
  struct Reseal {
    std::string member;
    std::string token;
    std::string form;
  };

  SettingsStore(std::filesystem::path path, StoreOptions options, StoreEnvironment environment);

  // Under the map's lock. Answers the file's text (empty when there is
  // none), or nothing when it cannot be read.
  std::optional<std::string> read_file_locked();
  void change_locked(const std::string& key, std::optional<Json> value);
  Result<void> write_file(Writer writer, std::uint64_t ticket);
  // Ends a write that wrote nothing with `failure`: a save gives up its own
  // changes other than the bookkeeping, an automatic save that met another
  // process's lock tries again later.
  Result<void> write_failed(Writer writer, std::uint64_t ticket, std::string failure);
  // Under the map's lock: puts the value the file held back in place of the
  // change of `key`.
  void give_up_locked(const std::string& key);
  // Keeps the unreadable `text` of the file beside it, under a name of its
  // own, unless a copy holds the same text; the newest `kKeptAsideFiles` stay.
  Result<void> keep_aside(const std::string& text);
  // Who the token's protection belongs to, for the platform's secret store.
  std::string owner() const;
  // The token as the map holds it, when it is a string.
  std::optional<std::string> token_locked() const;
  // The plain token the store has set and not yet written, if any.
  std::optional<std::string> new_token_locked() const;

  Json revealed(const std::string& key, const Json& value);
  // Seals, in the background, the plain token `token` an older file holds as
  // `member` (the token itself, or an outdated protected form); once it is,
  // the next write puts the new form in its place, unless the store has
  // moved on to another token.
  void protect_in_background(const std::string& member, const std::string& token);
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
  // The file as last read or written, without this store's changes.
  SettingsMap file_map_;
  // The tickets of the saves asked for and not yet written.
  std::multiset<std::uint64_t> saves_under_way_;
  std::optional<Reseal> reseal_;

  std::mutex pending_mutex_;
  std::optional<Timer::TaskId> pending_task_;
  // Bumped whenever the pending save is replaced or cancelled: a timer task
  // that had already started when that happened finds itself outdated.
  std::uint64_t pending_generation_ = 0;
};

}  // namespace nuvra
