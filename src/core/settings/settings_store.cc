#include "core/settings/settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/json/json_members.h"

namespace nuvra {
namespace {

// What a settings file holds, when it holds a JSON object.
std::optional<std::vector<JsonMember>> members_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return read_json_members(*text);
}

MemberText text_of(const JsonMember& member) { return {member.name_text, member.value_text}; }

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

// The number a kept-aside name gained after its time (1 for none).
int set_aside_number(const std::string& name) {
  const std::size_t stamp_end = name.rfind('Z');
  if (stamp_end == std::string::npos || stamp_end + 2 > name.size()) return 1;
  return std::atoi(name.c_str() + stamp_end + 2);
}

// Kept-aside names in the order they were set aside: by their time, then by
// the number a second one of the same time gained.
bool set_aside_earlier(const std::string& a, const std::string& b) {
  return std::pair(a.substr(0, a.rfind('Z')), set_aside_number(a)) <
         std::pair(b.substr(0, b.rfind('Z')), set_aside_number(b));
}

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
    map_[key] = std::move(value);
    changed_keys_[key] = ++change_count_;
    file_texts_.erase(key);
  }
  if (key == kTokenKey) environment_.tokens.forget_form(owner());
  schedule_auto_save();
}

bool SettingsStore::erase(const std::string& key) {
  bool erased;
  {
    std::lock_guard lock(map_mutex_);
    erased = map_.erase(key) > 0;
    changed_keys_[key] = ++change_count_;
    file_texts_.erase(key);
  }
  schedule_auto_save();
  return erased;
}

void SettingsStore::clear() {
  {
    std::lock_guard lock(map_mutex_);
    map_.clear();
    file_texts_.clear();
    replaces_file_ = true;
  }
  schedule_auto_save();
}

void SettingsStore::reset() {
  {
    std::lock_guard lock(map_mutex_);
    map_ = options_.defaults;
    file_texts_.clear();
    replaces_file_ = true;
  }
  schedule_auto_save();
}

void SettingsStore::reload() {
  cancel_auto_save();
  std::lock_guard lock(map_mutex_);
  read_file_locked();
}

Result<void> SettingsStore::save() {
  cancel_auto_save();
  return write_file();
}

void SettingsStore::when_token_readable(std::optional<std::chrono::milliseconds> wait, std::function<void()> then) {
  std::optional<std::string> token;
  {
    std::lock_guard lock(map_mutex_);
    token = token_locked();
  }
  if (!token || !TokenProtection::is_protected(*token)) return then();
  environment_.tokens.reveal(owner(), *token, wait, std::move(then));
}

void SettingsStore::when_token_writable(std::chrono::milliseconds wait, std::function<void()> then) {
  std::optional<std::string> token;
  {
    std::lock_guard lock(map_mutex_);
    token = token_locked();
    // A token the file already holds is written as it stands when it cannot
    // be protected: nothing to wait for.
    if (token && file_token_ == Json(*token)) token.reset();
  }
  if (!token || token->empty() || TokenProtection::is_protected(*token)) return then();
  environment_.tokens.protect(owner(), *token, wait, std::move(then));
}

void SettingsStore::read_file_locked() {
  map_ = options_.defaults;
  file_token_.reset();
  file_texts_.clear();
  changed_keys_.clear();
  replaces_file_ = false;
  const std::optional<std::string> text = environment_.files.read_file(path_);
  std::optional<std::vector<JsonMember>> members = members_of(text);
  file_unreadable_ = text && !text->empty() && !members;
  if (!members) return;
  for (JsonMember& member : *members) {
    file_texts_[member.name] = text_of(member);
    if (member.name == kTokenKey) file_token_ = member.value;
    map_[member.name] = std::move(member.value);
  }
}

Result<void> SettingsStore::write_file() {
  // Held across the write, and the map copied under it, so a later write
  // never lands before an earlier one with older values; the file lock does
  // the same for the writes of other processes.
  std::lock_guard write_lock(write_mutex_);
  const std::unique_ptr<FileLock> file_lock = environment_.files.lock_for_writing(path_);
  SettingsMap written;
  std::optional<Json> on_disk;
  bool unreadable;
  std::map<std::string, std::uint64_t> changed;
  bool replaces_file;
  std::map<std::string, MemberText> texts;
  {
    std::lock_guard lock(map_mutex_);
    written = map_;
    on_disk = file_token_;
    unreadable = file_unreadable_;
    changed = changed_keys_;
    replaces_file = replaces_file_;
    texts = file_texts_;
  }
  if (unreadable) {
    if (Result<void> kept = keep_unreadable_file(); !kept) return kept;
  }

  // The file as another process may have left it: its keys this store did
  // not change win, and its token member is the one kept when need be.
  const std::optional<std::string> text = environment_.files.read_file(path_);
  const std::optional<std::vector<JsonMember>> now = members_of(text);
  SettingsMap adopted;
  std::map<std::string, MemberText> adopted_texts;
  if (now) {
    on_disk.reset();
    for (const JsonMember& member : *now) {
      if (member.name == kTokenKey) on_disk = member.value;
      if (replaces_file || changed.contains(member.name)) continue;
      adopted[member.name] = written[member.name] = member.value;
      adopted_texts[member.name] = texts[member.name] = text_of(member);
    }
  }

  std::optional<std::string> token_failure;
  std::optional<std::string> unprotected;
  if (const auto token = written.find(std::string(kTokenKey)); token != written.end() && token->second.is_string()) {
    const std::string value = token->second.get<std::string>();
    if (!value.empty() && !TokenProtection::is_protected(value)) {
      if (std::optional<std::string> form = environment_.tokens.known_form(owner(), value)) {
        token->second = std::move(*form);
        texts.erase(token->first);
      } else {
        // Never in plain text unless it is there already; the rest of the
        // map is written all the same.
        if (on_disk != token->second) token_failure = environment_.tokens.protection_failure(owner(), value);
        unprotected = value;
        if (on_disk)
          token->second = *on_disk;
        else
          written.erase(token);
      }
    }
  }

  // In the order of the names, as the JSON library orders an object; a
  // member the store has not changed keeps its text as the file held it.
  std::map<std::string, MemberText> members;
  for (const auto& [key, value] : written) {
    const auto kept = texts.find(key);
    const bool unchanged = !replaces_file && !changed.contains(key);
    members[key] = unchanged && kept != texts.end() ? kept->second : member_text(key, value);
  }
  std::vector<MemberText> ordered;
  for (const auto& [key, member] : members) ordered.push_back(member);
  if (Result<void> written_file = environment_.files.write_file_atomically(path_, object_file_text(ordered));
      !written_file) {
    return written_file;
  }

  std::optional<Json> now_on_disk;
  if (const auto token = written.find(std::string(kTokenKey)); token != written.end()) now_on_disk = token->second;
  {
    std::lock_guard lock(map_mutex_);
    file_token_ = now_on_disk;
    file_unreadable_ = false;
    for (auto& [key, value] : adopted) {
      if (changed_keys_.contains(key) || replaces_file_) continue;
      map_[key] = std::move(value);
      file_texts_[key] = std::move(adopted_texts[key]);
    }
    // A change now on disk is the file's from here on: a later write takes
    // the member from the file again, so that it never undoes a newer change
    // another instance made, least of all another token.
    for (const auto& [key, generation] : changed) {
      const auto still = changed_keys_.find(key);
      if (still == changed_keys_.end() || still->second != generation || (key == kTokenKey && unprotected)) continue;
      changed_keys_.erase(still);
      if (const auto member = members.find(key); member != members.end()) file_texts_[key] = member->second;
      if (key == kTokenKey && now_on_disk) map_[key] = *now_on_disk;
    }
  }
  if (on_disk && on_disk != now_on_disk && on_disk->is_string())
    environment_.tokens.discard(owner(), on_disk->get<std::string>(), text_of(now_on_disk));
  if (unprotected) protect_in_background(*unprotected);
  if (token_failure) return Failure{std::move(*token_failure)};
  return {};
}

Result<void> SettingsStore::keep_unreadable_file() {
  const std::optional<std::string> text = environment_.files.read_file(path_);
  if (!text || text->empty() || read_json_members(*text)) return {};
  const std::filesystem::path folder = path_.parent_path();
  const std::string prefix = path_.filename().string() + std::string(kKeptAsideInfix);
  std::vector<std::string> kept;
  for (std::string& name : environment_.files.file_names(folder)) {
    if (name.starts_with(prefix)) kept.push_back(std::move(name));
  }

  // Named by the time it was set aside; one of the same time as another
  // gains a number past the others', so it still sorts as the newest.
  std::string name = prefix + utc_stamp(std::chrono::system_clock::now());
  int last_number = 0;
  for (const std::string& other : kept) {
    if (other.starts_with(name)) last_number = std::max(last_number, set_aside_number(other));
  }
  if (last_number > 0) name += "-" + std::to_string(last_number + 1);
  if (Result<void> created = environment_.files.create_file(folder / name, *text); !created) return created;
  kept.push_back(std::move(name));

  // The oldest go once there are more than the bound.
  std::ranges::sort(kept, set_aside_earlier);
  for (std::size_t extra = 0; extra + kKeptAsideFiles < kept.size(); ++extra) {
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

void SettingsStore::protect_in_background(const std::string& token) {
  environment_.tokens.protect(owner(), token, std::nullopt, [store = weak_from_this(), token] {
    const auto alive = store.lock();
    if (!alive) return;
    const std::optional<std::string> form = alive->environment_.tokens.known_form(alive->owner(), token);
    if (!form) return;
    std::optional<std::string> held;
    std::string kept;
    {
      std::lock_guard lock(alive->map_mutex_);
      held = alive->token_locked();
      kept = text_of(alive->file_token_);
    }
    if (kept == *form) return;
    if (held == token) return alive->schedule_auto_save();
    alive->environment_.tokens.discard(alive->owner(), *form, kept);
    // The late answer may have replaced the file's own item: a plain token
    // the store holds is protected again by the next write.
    if (held && !held->empty() && !TokenProtection::is_protected(*held)) alive->schedule_auto_save();
  });
}

Json SettingsStore::revealed(const std::string& key, const Json& value) const {
  if (key != kTokenKey || !value.is_string()) return value;
  const auto& text = value.get_ref<const std::string&>();
  if (!TokenProtection::is_protected(text)) return value;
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
  // tries again with the same values.
  write_file();
}

}  // namespace nuvra
