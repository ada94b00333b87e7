#include "core/settings/settings_store.h"

#include "core/settings/json_format.h"

namespace nuvra {

std::shared_ptr<SettingsStore> SettingsStore::open(std::filesystem::path path, StoreOptions options,
                                                   StoreEnvironment environment) {
  std::shared_ptr<SettingsStore> store(
      new SettingsStore(std::move(path), std::move(options), environment));
  std::lock_guard lock(store->map_mutex_);
  store->read_file_locked();
  return store;
}

SettingsStore::SettingsStore(std::filesystem::path path, StoreOptions options,
                             StoreEnvironment environment)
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
  // Unprotecting may wait for the keyring; the map is not held meanwhile.
  return revealed(key, value);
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
  }
  schedule_auto_save();
}

bool SettingsStore::erase(const std::string& key) {
  bool erased;
  {
    std::lock_guard lock(map_mutex_);
    erased = map_.erase(key) > 0;
  }
  schedule_auto_save();
  return erased;
}

void SettingsStore::clear() {
  {
    std::lock_guard lock(map_mutex_);
    map_.clear();
  }
  schedule_auto_save();
}

void SettingsStore::reset() {
  {
    std::lock_guard lock(map_mutex_);
    map_ = options_.defaults;
  }
  schedule_auto_save();
}

void SettingsStore::reload() {
  cancel_auto_save();
  std::lock_guard lock(map_mutex_);
  read_file_locked();
}

std::optional<std::string> SettingsStore::save() {
  cancel_auto_save();
  std::lock_guard lock(map_mutex_);
  return write_file_locked();
}

void SettingsStore::read_file_locked() {
  map_ = options_.defaults;
  const std::optional<std::string> text = environment_.files.read_file(path_);
  const std::optional<Json> object = text ? object_from_file_text(*text) : std::nullopt;
  if (!object) return;
  for (const auto& [key, value] : object->items()) map_[key] = value;
  file_token_form_ = token_form_in_file(map_);
}

std::optional<std::string> SettingsStore::write_file_locked() {
  SettingsMap written = map_;
  if (const auto token = written.find(std::string(kTokenKey));
      token != written.end() && token->second.is_string()) {
    std::string error;
    std::optional<std::string> form =
        environment_.tokens.for_file(token->second.get<std::string>(), error);
    // Without its protected form the token would reach the disk in plain
    // text: nothing is written at all.
    if (!form) return error;
    token->second = std::move(*form);
  }

  Json object = Json::object();
  for (auto& [key, value] : written) object[key] = value;
  if (const std::error_code failure =
          environment_.files.write_file_atomically(path_, to_file_text(object))) {
    return failure.message();
  }

  std::optional<std::string> new_form = token_form_in_file(written);
  if (file_token_form_ && file_token_form_ != new_form)
    environment_.tokens.discard(*file_token_form_);
  file_token_form_ = std::move(new_form);
  return std::nullopt;
}

std::optional<std::string> SettingsStore::token_form_in_file(const SettingsMap& written) const {
  const auto token = written.find(std::string(kTokenKey));
  if (token == written.end() || !token->second.is_string()) return std::nullopt;
  const auto& value = token->second.get_ref<const std::string&>();
  if (!TokenProtection::is_protected(value)) return std::nullopt;
  return value;
}

Json SettingsStore::revealed(const std::string& key, const Json& value) const {
  if (key != kTokenKey || !value.is_string()) return value;
  return environment_.tokens.reveal(value.get<std::string>());
}

void SettingsStore::schedule_auto_save() {
  if (!options_.auto_save_delay) return;
  std::lock_guard lock(pending_mutex_);
  if (pending_task_) environment_.timer.cancel(*pending_task_);
  const std::uint64_t generation = ++pending_generation_;
  // The timer may outlive the store; a weak reference lets the task find out.
  pending_task_ = environment_.timer.schedule(*options_.auto_save_delay,
                                              [store = weak_from_this(), generation] {
                                                if (const auto alive = store.lock())
                                                  alive->run_auto_save(generation);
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
  std::lock_guard lock(map_mutex_);
  // A failed automatic save is dropped: the next save or the exit write
  // tries again with the same values.
  write_file_locked();
}

}  // namespace nuvra
