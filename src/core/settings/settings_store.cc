#include "core/settings/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "core/json/json_members.h"

namespace nuvra {
namespace {

// A token member as text; empty when it is absent or not a string.
std::string text_of(const std::optional<Json>& member) {
  return member && member->is_string() ? member->get<std::string>() : std::string();
}

// "20261217T195501.042Z": sorts as the times do.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &seconds);
#else
  gmtime_r(&seconds, &utc);
#endif
  char seconds_text[32];
  std::strftime(seconds_text, sizeof seconds_text, "%Y%m%dT%H%M%S", &utc);
  const std::string millis_text = std::to_string(1000 + millis).substr(1);
  return std::string(seconds_text) + "." + millis_text + "Z";
}

// The number a kept-aside copy was given after its time (1 for none, as in
// the names of earlier versions).
std::uint64_t copy_number(const std::string& name) {
  const std::size_t stamp_end = name.rfind('Z');
  if (stamp_end == std::string::npos || stamp_end + 2 > name.size()) return 1;
  return std::strtoull(name.c_str() + stamp_end + 2, nullptr, 10);
}

// Kept-aside copies in the order they were made: by their number, which
// does not depend on the clock, then by their time.
bool made_earlier(const std::string& a, const std::string& b) {
  return std::pair(copy_number(a), std::string_view(a)) < std::pair(copy_number(b), std::string_view(b));
}

// The store's own bookkeeping, which it writes by itself until it is on disk;
// every other key is the user's, written only by a save that says so.
bool is_bookkeeping(std::string_view key) { return key == "knownTaskIds" || key == "notifiedTaskIds"; }

}  // namespace

std::shared_ptr<SettingsStore> SettingsStore::open(std::filesystem::path path, StoreOptions options,
                                                   StoreEnvironment environment) {
  std::shared_ptr<SettingsStore> store(new SettingsStore(std::move(path), std::move(options), environment));
  environment.files.remove_stale_temporaries(store->path_);
  {
    std::lock_guard lock(store->map_mutex_);
    store->read_file_locked();
  }
  // Revealed ahead of the first read, which then answers from memory.
  store->when_token_readable(std::nullopt, [] {});
  return store;
}

SettingsStore::SettingsStore(std::filesystem::path path, StoreOptions options, StoreEnvironment environment)
    : path_(std::move(path)), options_(std::move(options)), environment_(environment) {}

SettingsStore::~SettingsStore() { cancel_auto_save(); }

std::optional<Json> SettingsStore::get(const std::string& key) {
  Json value;
  {
    std::lock_guard lock(map_mutex_);
    const auto found = map_.find(key);
    if (found == map_.end()) return std::nullopt;
    value = found->second;
  }
  return revealed(key, value);
}

SettingsStore::ImmediateRead SettingsStore::get_now(const std::string& key) {
  std::unique_lock lock(map_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return {.busy = true, .value = std::nullopt};
  const auto found = map_.find(key);
  if (found == map_.end()) return {};
  if (key != kTokenKey || !found->second.is_string()) return {.value = found->second};
  const std::string form = found->second.get<std::string>();
  if (!TokenProtection::is_protected(form)) return {.value = Json(form)};
  // Sealed anew and not yet written: rare enough to leave to `get`.
  if (reseal_ && reseal_->member == form) return {.busy = true, .value = std::nullopt};
  lock.unlock();
  std::optional<std::string> token = environment_.tokens.known_token(form);
  if (!token) return {.busy = true, .value = std::nullopt};
  return {.value = Json(std::move(*token))};
}

bool SettingsStore::token_unavailable_now() {
  std::optional<std::string> token;
  {
    std::lock_guard lock(map_mutex_);
    token = token_locked();
  }
  return token && TokenProtection::is_protected(*token) && environment_.tokens.unavailable_now(*token);
}

bool SettingsStore::has(const std::string& key) {
  std::lock_guard lock(map_mutex_);
  return map_.contains(key);
}

std::vector<std::string> SettingsStore::keys() {
  std::lock_guard lock(map_mutex_);
  std::vector<std::string> keys;
  keys.reserve(map_.size());
  for (const auto& [key, value] : map_) keys.push_back(key);
  return keys;
}

std::vector<std::pair<std::string, Json>> SettingsStore::entries() {
  std::vector<std::pair<std::string, Json>> entries;
  {
    std::lock_guard lock(map_mutex_);
    entries.assign(map_.begin(), map_.end());
  }
  for (auto& [key, value] : entries) value = revealed(key, value);
  return entries;
}

std::size_t SettingsStore::size() {
  std::lock_guard lock(map_mutex_);
  return map_.size();
}

void SettingsStore::set(const std::string& key, Json value) {
  {
    std::lock_guard lock(map_mutex_);
    map_[key] = value;
    change_locked(key, std::move(value));
  }
  if (key == kTokenKey) environment_.tokens.forget_form(owner());
  schedule_auto_save();
}

bool SettingsStore::erase(const std::string& key) {
  bool erased;
  {
    std::lock_guard lock(map_mutex_);
    erased = map_.erase(key) > 0;
    change_locked(key, std::nullopt);
  }
  schedule_auto_save();
  return erased;
}

void SettingsStore::clear() {
  {
    std::lock_guard lock(map_mutex_);
    for (const auto& [key, value] : map_) change_locked(key, std::nullopt);
    map_.clear();
  }
  schedule_auto_save();
}

void SettingsStore::reset() {
  {
    std::lock_guard lock(map_mutex_);
    for (const auto& [key, value] : map_) {
      if (!options_.defaults.contains(key)) change_locked(key, std::nullopt);
    }
    for (const auto& [key, value] : options_.defaults) change_locked(key, value);
    map_ = options_.defaults;
  }
  schedule_auto_save();
}

void SettingsStore::reload() {
  cancel_auto_save();
  std::lock_guard lock(map_mutex_);
  read_file_locked();
}

std::uint64_t SettingsStore::begin_save() {
  cancel_auto_save();
  std::lock_guard lock(map_mutex_);
  saves_under_way_.insert(change_count_);
  return change_count_;
}

void SettingsStore::save_on_exit() {
  cancel_auto_save();
  write_file(Writer::kExit, 0);
}

Result<void> SettingsStore::save(std::optional<std::uint64_t> ticket) {
  if (!ticket) ticket = begin_save();
  Result<void> written = write_file(Writer::kSave, *ticket);
  std::lock_guard lock(map_mutex_);
  if (const auto under_way = saves_under_way_.find(*ticket); under_way != saves_under_way_.end()) {
    saves_under_way_.erase(under_way);
  }
  return written;
}

void SettingsStore::when_token_readable(std::optional<std::chrono::milliseconds> wait, std::function<void()> then) {
  std::optional<std::string> token;
  {
    std::lock_guard lock(map_mutex_);
    token = token_locked();
    // Sealed anew and not yet written: known already.
    if (token && reseal_ && reseal_->member == *token) token.reset();
  }
  if (!token || !TokenProtection::is_protected(*token)) return then();
  environment_.tokens.reveal(owner(), *token, wait, std::move(then));
}

void SettingsStore::when_token_writable(std::chrono::milliseconds wait, std::function<void()> then) {
  std::optional<std::string> token;
  {
    std::lock_guard lock(map_mutex_);
    token = new_token_locked();
    // A token the file already holds is written as it stands when it cannot
    // be protected: nothing to wait for.
    const auto in_file = file_map_.find(std::string(kTokenKey));
    if (token && in_file != file_map_.end() && in_file->second == Json(*token)) token.reset();
  }
  if (!token || token->empty() || TokenProtection::is_protected(*token)) return then();
  environment_.tokens.protect(owner(), *token, wait, std::move(then));
}

std::optional<std::string> SettingsStore::read_file_locked() {
  map_ = options_.defaults;
  changes_.clear();
  file_map_.clear();
  reseal_.reset();
  std::set<std::string> in_file;
  const Result<std::optional<std::string>> read = environment_.files.read_file(path_);
  if (read && *read) {
    if (std::optional<std::vector<JsonMember>> members = read_json_members(**read)) {
      for (JsonMember& member : *members) {
        in_file.insert(member.name);
        file_map_[member.name] = member.value;
        map_[member.name] = std::move(member.value);
      }
    }
  }
  // Defaults the file lacks are the store's own, written by its first write.
  for (const auto& [key, value] : options_.defaults) {
    if (!in_file.contains(key)) change_locked(key, value);
  }
  if (!read) return std::nullopt;
  return read->value_or(std::string());
}

void SettingsStore::change_locked(const std::string& key, std::optional<Json> value) {
  changes_[key] = Change{std::move(value), ++change_count_};
}

Result<void> SettingsStore::write_file(Writer writer, std::uint64_t ticket) {
  // Held from reading the file to replacing it, so that no write of this
  // process or, through the file lock, of another comes in between. A write
  // without the lock could undo another's.
  std::lock_guard write_lock(write_mutex_);
  const Result<std::unique_ptr<FileLock>> file_lock = environment_.files.lock_for_writing(path_);
  if (!file_lock) {
    if (file_lock.error() == kLockHeldElsewhere) return write_failed(writer, ticket, file_lock.error());
    return write_failed(writer, ticket, "Could not write " + path_.string() + ": " + file_lock.error());
  }

  // The file as it is now. One that is there but cannot be read is never
  // taken for a missing one: replacing it would lose what it holds.
  const Result<std::optional<std::string>> read = environment_.files.read_file(path_);
  if (!read) return write_failed(writer, ticket, "Could not read " + path_.string() + ": " + read.error());
  std::vector<JsonMember> members;
  if (*read && !(*read)->empty()) {
    if (std::optional<std::vector<JsonMember>> parsed = read_json_members(**read)) {
      members = std::move(*parsed);
    } else if (Result<void> kept = keep_aside(**read); !kept) {
      return write_failed(writer, ticket, kept.error());
    }
  }

  std::map<std::string, Change> taken;
  std::optional<Reseal> reseal;
  {
    std::lock_guard lock(map_mutex_);
    // The user's changes that a save under way covers are that save's to
    // write or give up.
    const std::uint64_t covered =
        writer == Writer::kAutomatic && !saves_under_way_.empty() ? *saves_under_way_.rbegin() : 0;
    for (const auto& [key, change] : changes_) {
      if (is_bookkeeping(key) || change.number > covered) taken.emplace(key, change);
    }
    // A file that has gone (deleted, or a folder in its place for a while)
    // gets everything the store holds, not only what it changed.
    if (!*read) {
      for (const auto& [key, value] : map_) {
        if (!changes_.contains(key)) members.push_back({key, member_text(key, value).name, "", value});
      }
    }
    reseal = reseal_;
  }
  for (JsonMember& member : members) {
    if (member.value_text.empty()) member.value_text = member_text(member.name, member.value).value;
  }
  std::optional<Json> on_disk;
  for (const JsonMember& member : members) {
    if (member.name == kTokenKey) on_disk = member.value;
  }
  std::map<std::string, Change> applied = taken;

  // A new token reaches the file in protected form only. Without one, the
  // file keeps its token member as it stands: a plain token of an older file
  // or an outdated form is sealed in the background, and a new one is
  // refused.
  std::optional<std::string> token_failure;
  std::optional<std::pair<std::string, std::string>> to_reseal;
  const auto token_change = applied.find(std::string(kTokenKey));
  if (token_change == applied.end() && on_disk && on_disk->is_string()) {
    const std::string& member = on_disk->get_ref<const std::string&>();
    if (reseal && reseal->member == member) {
      // Not a change of the store's own: nothing of it is left to write later.
      applied[std::string(kTokenKey)] = Change{Json(reseal->form), 0};
    } else if (!member.empty() && !TokenProtection::is_protected(member)) {
      to_reseal.emplace(member, member);
    } else if (environment_.tokens.outdated(member)) {
      if (std::optional<std::string> token = environment_.tokens.known_token(member)) {
        to_reseal.emplace(member, std::move(*token));
      }
    }
  } else if (token_change != applied.end() && token_change->second.value && token_change->second.value->is_string()) {
    const std::string value = token_change->second.value->get<std::string>();
    if (!value.empty() && !TokenProtection::is_protected(value)) {
      if (std::optional<std::string> form = environment_.tokens.known_form(owner(), value)) {
        token_change->second.value = Json(std::move(*form));
      } else if (on_disk == Json(value)) {
        // The plain token an older file holds, saved again as it stands: the
        // change is done, and the token is sealed in the background.
        to_reseal.emplace(value, value);
      } else {
        token_failure = environment_.tokens.protection_failure(owner(), value);
        applied.erase(token_change);
      }
    }
  }
  // A save whose token cannot be protected writes none of the user's
  // changes: it fails whole.
  if (token_failure && writer == Writer::kSave) {
    std::erase_if(applied, [](const auto& change) { return !is_bookkeeping(change.first); });
  }

  // Keyed by the name as written, so that names that read alike (lone
  // surrogates read as U+FFFD) stay apart; of a name written twice the last
  // stays, as reading takes it. A member the store has not changed keeps its
  // text as the file held it.
  std::map<std::string, MemberText> written;
  SettingsMap now_in_file;
  for (JsonMember& member : members) {
    if (applied.contains(member.name)) continue;
    written[member.name_text] = {member.name_text, member.value_text};
    now_in_file[member.name] = std::move(member.value);
  }
  for (const auto& [key, change] : applied) {
    if (!change.value) continue;
    MemberText text = member_text(key, *change.value);
    written[text.name] = std::move(text);
    now_in_file[key] = *change.value;
  }
  std::vector<MemberText> ordered;
  for (const auto& [name, member] : written) ordered.push_back(member);
  const std::string text = object_file_text(ordered);

  if (const Result<void> replaced = environment_.files.write_file_atomically(path_, text); !replaced) {
    return write_failed(writer, ticket, "Could not write " + path_.string() + ": " + replaced.error());
  }
  std::optional<Json> token_now;
  if (const auto token = now_in_file.find(std::string(kTokenKey)); token != now_in_file.end()) {
    token_now = token->second;
  }
  {
    std::lock_guard lock(map_mutex_);
    // What is written is the file's from here on.
    for (const auto& [key, change] : applied) {
      const auto still = changes_.find(key);
      if (still != changes_.end() && still->second.number == change.number) changes_.erase(still);
    }
    file_map_ = now_in_file;
    map_ = std::move(now_in_file);
    if (reseal && token_now == Json(reseal->form)) {
      environment_.tokens.remember(owner(), reseal->token, reseal->form);
      reseal_.reset();
    }
    if (token_failure) {
      // The save's own changes go; the exit write gives up only the token,
      // which nobody will wait for again.
      if (writer == Writer::kSave) {
        for (auto change = changes_.begin(); change != changes_.end();) {
          const std::string key = (change++)->first;
          if (!is_bookkeeping(key) && changes_[key].number <= ticket) give_up_locked(key);
        }
      } else if (writer == Writer::kExit) {
        give_up_locked(std::string(kTokenKey));
      }
    }
    for (const auto& [key, change] : changes_) {
      if (change.value) {
        map_[key] = *change.value;
      } else {
        map_.erase(key);
      }
    }
  }

  if (on_disk && on_disk != token_now && on_disk->is_string()) {
    environment_.tokens.discard(owner(), on_disk->get<std::string>(), text_of(token_now));
  }
  if (to_reseal) protect_in_background(to_reseal->first, to_reseal->second);
  if (token_failure) return Failure{std::move(*token_failure)};
  return {};
}

Result<void> SettingsStore::write_failed(Writer writer, std::uint64_t ticket, std::string failure) {
  if (writer == Writer::kSave) {
    std::lock_guard lock(map_mutex_);
    for (auto change = changes_.begin(); change != changes_.end();) {
      const std::string key = (change++)->first;
      if (!is_bookkeeping(key) && changes_[key].number <= ticket) give_up_locked(key);
    }
  } else if (writer == Writer::kAutomatic && failure == kLockHeldElsewhere) {
    schedule_auto_save();
  }
  return Failure{std::move(failure)};
}

void SettingsStore::give_up_locked(const std::string& key) {
  changes_.erase(key);
  if (const auto in_file = file_map_.find(key); in_file != file_map_.end()) {
    map_[key] = in_file->second;
  } else {
    map_.erase(key);
  }
}

Result<void> SettingsStore::keep_aside(const std::string& text) {
  const std::filesystem::path folder = path_.parent_path();
  const std::string prefix = path_.filename().string() + std::string(kKeptAsideInfix);
  std::vector<std::string> kept;
  std::uint64_t last_number = 0;
  for (std::string& name : environment_.files.file_names(folder)) {
    if (!name.starts_with(prefix)) continue;
    // The same text kept already (a save that keeps failing on it): one copy.
    if (const Result<std::optional<std::string>> copy = environment_.files.read_file(folder / name);
        copy && *copy && **copy == text) {
      return {};
    }
    last_number = std::max(last_number, copy_number(name));
    kept.push_back(std::move(name));
  }
  const std::string name = prefix + utc_stamp(std::chrono::system_clock::now()) + "-" + std::to_string(last_number + 1);
  if (Result<void> created = environment_.files.create_file(folder / name, text); !created) {
    return Failure{"Could not write " + (folder / name).string() + ": " + created.error()};
  }

  // The oldest go once there are more than the bound; the copy just made is
  // the newest, whatever the clock says.
  std::ranges::sort(kept, made_earlier);
  for (std::size_t extra = 0; extra + kKeptAsideFiles < kept.size() + 1; ++extra) {
    environment_.files.remove_file(folder / kept[extra]);
  }
  return {};
}

std::string SettingsStore::owner() const { return path_.string(); }

std::optional<std::string> SettingsStore::token_locked() const {
  const auto token = map_.find(std::string(kTokenKey));
  if (token == map_.end() || !token->second.is_string()) return std::nullopt;
  return token->second.get<std::string>();
}

std::optional<std::string> SettingsStore::new_token_locked() const {
  const auto token = changes_.find(std::string(kTokenKey));
  if (token == changes_.end() || !token->second.value || !token->second.value->is_string()) return std::nullopt;
  return token->second.value->get<std::string>();
}

void SettingsStore::protect_in_background(const std::string& member, const std::string& token) {
  environment_.tokens.protect(owner(), token, std::nullopt, [store = weak_from_this(), member, token] {
    const auto alive = store.lock();
    if (!alive) return;
    const std::optional<std::string> form = alive->environment_.tokens.known_form(alive->owner(), token);
    if (!form) return;
    {
      std::lock_guard lock(alive->map_mutex_);
      // Still the file's token, with no newer token set meanwhile: the next
      // write puts the new form in its place. A sealed form refers to
      // nothing outside the file: one not used is simply dropped.
      if (alive->token_locked() != member || alive->changes_.contains(std::string(kTokenKey))) return;
      alive->reseal_ = Reseal{member, token, *form};
    }
    alive->schedule_auto_save();
  });
}

Json SettingsStore::revealed(const std::string& key, const Json& value) {
  if (key != kTokenKey || !value.is_string()) return value;
  const auto& text = value.get_ref<const std::string&>();
  if (!TokenProtection::is_protected(text)) return value;
  {
    std::lock_guard lock(map_mutex_);
    if (reseal_ && reseal_->member == text) return reseal_->token;
  }
  // Until the secret store has answered, the token reads as the empty text,
  // as one that cannot be recovered does.
  return environment_.tokens.known_token(text).value_or(std::string());
}

void SettingsStore::schedule_auto_save() {
  if (!options_.auto_save_delay) return;
  std::lock_guard lock(pending_mutex_);
  if (pending_task_) environment_.timer.cancel(*pending_task_);
  const std::uint64_t generation = ++pending_generation_;
  // The timer may outlive the store; a weak reference lets the task find out.
  pending_task_ = environment_.timer.schedule(*options_.auto_save_delay, [store = weak_from_this(), generation] {
    if (const auto alive = store.lock()) alive->run_auto_save(generation);
  });
}

void SettingsStore::cancel_auto_save() {
  std::lock_guard lock(pending_mutex_);
  if (pending_task_) environment_.timer.cancel(*pending_task_);
  pending_task_.reset();
  ++pending_generation_;
}

void SettingsStore::run_auto_save(std::uint64_t generation) {
  {
    std::lock_guard lock(pending_mutex_);
    if (generation != pending_generation_ || !pending_task_) return;
    pending_task_.reset();
  }
  // A failed automatic save is dropped: the next save or the exit write
  // tries again with the same changes.
  write_file(Writer::kAutomatic, 0);
}

}  // namespace nuvra
