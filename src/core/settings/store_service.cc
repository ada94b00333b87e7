#include "core/settings/store_service.h"

#include <cstdint>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/settings/json_format.h"
#include "core/settings/settings_store.h"
#include "core/settings/store_path.h"
#include "core/settings/token_protection.h"

namespace nuvra {
namespace {

// Operations that name an open store by its handle.
const std::set<std::string, std::less<>>& store_operations() {
  static const std::set<std::string, std::less<>> operations = {
      "get", "set", "has", "delete", "keys", "values", "entries", "length", "clear", "reset", "reload", "save"};
  return operations;
}

CallResult invalid_args(std::string_view name, std::string_view operation, std::string_view expected) {
  return CallResult::error("invalid args `" + std::string(name) + "` for command `" + std::string(operation) +
                           "`: " + std::string(expected));
}

// The member `name` of the call's arguments, or nothing when absent or null.
const Json* argument(const Json& args, std::string_view name) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(name);
  if (found == args.end() || found->is_null()) return nullptr;
  return &*found;
}

// How long the store waits after a change before saving by itself (nothing
// for never); a refusal when the option is malformed.
Result<std::optional<std::chrono::milliseconds>> auto_save_delay(const Json* option) {
  if (!option) return {AUTO_SAVE_DELAY_MS};
  if (option->is_boolean()) {
    if (option->get<bool>()) return {AUTO_SAVE_DELAY_MS};
    return {std::nullopt};
  }
  // A whole number of milliseconds within what timers commonly accept.
  constexpr std::int64_t kLongest = std::numeric_limits<std::int32_t>::max();
  if (option->is_number_integer()) {
    if (option->is_number_unsigned() ? option->get<std::uint64_t>() <= kLongest : option->get<std::int64_t>() >= 0) {
      return {std::chrono::milliseconds(option->get<std::int64_t>())};
    }
  }
  return Failure{"expected a boolean or a whole number of milliseconds"};
}

// The third member of a get's answer for a stored token the keyring cannot
// give for now.
constexpr std::string_view kTokenUnavailable = "unavailable";

// A value the settings file could not hold and read back.
constexpr std::string_view kTooDeep = "nested too deeply for the settings file";

Json exists_pair(const std::optional<Json>& value) {
  return Json::array({value ? *value : Json(nullptr), value.has_value()});
}

}  // namespace

class StoreService::Stores : public std::enable_shared_from_this<Stores> {
 public:
  Stores(const AppDataFolder& data_folder, FileSystem& files, Timer& timer, SecretProtector& protector,
         Executor& keyring_lane)
      : data_folder_(data_folder), tokens_(protector, keyring_lane, timer), environment_{files, timer, tokens_} {}

  // Answers once the call is carried out: at once, or, when it needs the
  // secret store, from whichever thread learns the answer.
  void answer(const std::string& operation, const Json& args, Reply reply);
  // Answers a `get` of an open store through `reply` when that needs no
  // wait, and answers whether it did; `reply` is left alone otherwise.
  bool answer_get_now(const Json& args, Reply& reply);
  void open_ahead(const std::string& path);
  void save_all();

 private:
  using Handle = std::int64_t;

  CallResult carry_out(const std::string& operation, const Json& args);
  std::shared_ptr<SettingsStore> find(const Json& args);

  CallResult load(const Json& args);
  CallResult get_store(const Json& args);
  // The file a page-given store name stands for, inside the data folder.
  Result<std::filesystem::path> store_path(std::string_view name) const;
  CallResult on_store(const std::string& operation, SettingsStore& store, const Json& args);

  const AppDataFolder& data_folder_;
  TokenProtection tokens_;
  StoreEnvironment environment_;

  // Guards both maps; stores are never removed before the process ends.
  std::mutex mutex_;
  std::map<std::filesystem::path, Handle> handles_;
  std::map<Handle, std::shared_ptr<SettingsStore>> stores_;
  Handle next_handle_ = 1;
};

StoreService::StoreService(Executor& executor, Executor& keyring_lane, const AppDataFolder& data_folder,
                           FileSystem& files, Timer& timer, SecretProtector& protector)
    : executor_(executor), stores_(std::make_shared<Stores>(data_folder, files, timer, protector, keyring_lane)) {}

bool StoreService::implements(std::string_view operation) const {
  return operation == "load" || operation == "get_store" || store_operations().contains(operation);
}

void StoreService::call(std::string_view operation, const Json& args, Reply reply) {
  // The page's reads answer from memory, here: the way to a worker and back
  // cost two thread wake-ups and most of the call. Never at the cost of a
  // wait on this thread, which is the window's.
  if (operation == "get" && stores_->answer_get_now(args, reply)) return;
  executor_.post([stores = stores_, operation = std::string(operation), args, reply = std::move(reply)] {
    stores->answer(operation, args, std::move(reply));
  });
}

void StoreService::open_ahead(std::string path) {
  executor_.post([stores = stores_, path = std::move(path)] { stores->open_ahead(path); });
}

void StoreService::shut_down() { stores_->save_all(); }

void StoreService::Stores::open_ahead(const std::string& path) {
  const CallResult opened = load({{"path", path}, {"options", {{"defaults", Json::object()}, {"autoSave", true}}}});
  if (!opened.is_ok()) return;
  if (const std::shared_ptr<SettingsStore> store = find({{"rid", opened.value()}})) {
    store->when_token_readable(kTokenReadWait, [] {});
  }
}

void StoreService::Stores::answer(const std::string& operation, const Json& args, Reply reply) {
  // A save's changes are those made before it was asked for, whatever
  // comes while it waits for the secret store.
  const std::shared_ptr<SettingsStore> store = find(args);
  std::optional<std::uint64_t> ticket;
  if (store && operation == "save") ticket = store->begin_save();

  auto carry_out_and_reply = [stores = weak_from_this(), operation, args, reply, store, ticket] {
    const auto alive = stores.lock();
    if (!alive) return;
    std::optional<CallResult> result;
    try {
      if (ticket) {
        const Result<void> saved = store->save(ticket);
        result = saved ? CallResult::ok() : CallResult::error(saved.error());
      } else {
        result = alive->carry_out(operation, args);
      }
    } catch (const std::exception& failure) {
      // Every call is answered, whatever went wrong.
      result = CallResult::error(failure.what());
    }
    reply(std::move(*result));
  };

  // Reads of the token wait for it to be revealed, a save for a new token to
  // be protected; neither holds a thread meanwhile.
  const Json* key = argument(args, "key");
  const bool reads_token =
      operation == "values" || operation == "entries" || (operation == "get" && key && *key == kTokenKey);
  if (store && reads_token) return store->when_token_readable(kTokenReadWait, carry_out_and_reply);
  if (store && operation == "save") return store->when_token_writable(kKeyringWait, carry_out_and_reply);
  carry_out_and_reply();
}

bool StoreService::Stores::answer_get_now(const Json& args, Reply& reply) {
  const Json* rid = argument(args, "rid");
  const Json* key = argument(args, "key");
  if (!rid || !rid->is_number_integer() || !key || !key->is_string()) return false;
  std::shared_ptr<SettingsStore> store;
  {
    // Held by a first opening while it reads the file.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    const auto found = stores_.find(rid->get<Handle>());
    if (found == stores_.end()) return false;
    store = found->second;
  }
  SettingsStore::ImmediateRead read = store->get_now(key->get_ref<const std::string&>());
  if (read.busy) return false;
  reply(CallResult::ok(exists_pair(read.value)));
  return true;
}

void StoreService::Stores::save_all() {
  std::vector<std::shared_ptr<SettingsStore>> stores;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, store] : stores_) stores.push_back(store);
  }
  // All stores wait at once, together no longer than the exit allows.
  std::vector<std::shared_ptr<std::promise<void>>> ready;
  for (const auto& store : stores) {
    auto writable = std::make_shared<std::promise<void>>();
    store->when_token_writable(kExitKeyringWait, [writable] { writable->set_value(); });
    ready.push_back(std::move(writable));
  }
  const auto deadline = std::chrono::steady_clock::now() + kExitKeyringWait;
  for (const auto& writable : ready) writable->get_future().wait_until(deadline);
  // Failures are dropped: the program is ending and has no one to tell.
  for (const auto& store : stores) store->save_on_exit();
  // The removal of the item the write replaced is queued by now, and is
  // given a moment of its own before the keyring is no longer waited for.
  tokens_.stop_waiting(kExitKeyringWait);
}

std::shared_ptr<SettingsStore> StoreService::Stores::find(const Json& args) {
  const Json* rid = argument(args, "rid");
  if (!rid || !rid->is_number_integer()) return nullptr;
  std::lock_guard lock(mutex_);
  const auto found = stores_.find(rid->get<Handle>());
  return found == stores_.end() ? nullptr : found->second;
}

CallResult StoreService::Stores::carry_out(const std::string& operation, const Json& args) {
  if (operation == "load") return load(args);
  if (operation == "get_store") return get_store(args);

  const Json* rid = argument(args, "rid");
  if (!rid || !rid->is_number_integer()) return invalid_args("rid", operation, "expected a store handle");
  const std::shared_ptr<SettingsStore> store = find(args);
  if (!store) return CallResult::error("no settings store has the handle " + rid->dump());
  return on_store(operation, *store, args);
}

CallResult StoreService::Stores::on_store(const std::string& operation, SettingsStore& store, const Json& args) {
  if (operation == "keys") return CallResult::ok(store.keys());
  if (operation == "length") return CallResult::ok(store.size());
  if (operation == "values" || operation == "entries") {
    Json answer = Json::array();
    for (auto& [key, value] : store.entries()) {
      if (operation == "values")
        answer.push_back(std::move(value));
      else
        answer.push_back(Json::array({key, std::move(value)}));
    }
    return CallResult::ok(std::move(answer));
  }
  if (operation == "clear") {
    store.clear();
    return CallResult::ok();
  }
  if (operation == "reset") {
    store.reset();
    return CallResult::ok();
  }
  if (operation == "reload") {
    store.reload();
    return CallResult::ok();
  }
  if (operation == "save") {
    if (const Result<void> saved = store.save(); !saved) return CallResult::error(saved.error());
    return CallResult::ok();
  }

  const Json* key_arg = argument(args, "key");
  if (!key_arg || !key_arg->is_string()) return invalid_args("key", operation, "expected a string");
  const auto& key = key_arg->get_ref<const std::string&>();
  if (operation == "get") {
    Json answer = exists_pair(store.get(key));
    if (key == kTokenKey && store.token_unavailable_now()) answer.push_back(kTokenUnavailable);
    return CallResult::ok(std::move(answer));
  }
  if (operation == "has") return CallResult::ok(store.has(key));
  if (operation == "delete") return CallResult::ok(store.erase(key));
  // set: a stored null is a value of its own, but a missing one is a mistake.
  if (!args.contains("value")) return invalid_args("value", operation, "missing");
  if (!fits_in_settings_file(args["value"])) return invalid_args("value", operation, kTooDeep);
  store.set(key, args["value"]);
  return CallResult::ok();
}

CallResult StoreService::Stores::load(const Json& args) {
  const Json* path = argument(args, "path");
  if (!path || !path->is_string()) return invalid_args("path", "load", "expected a string");

  StoreOptions options;
  if (const Json* given = argument(args, "options")) {
    if (!given->is_object()) return invalid_args("options", "load", "expected an object");
    if (const Json* defaults = argument(*given, "defaults")) {
      if (!defaults->is_object()) return invalid_args("options.defaults", "load", "expected an object");
      for (const auto& [key, value] : defaults->items()) {
        if (!fits_in_settings_file(value)) return invalid_args("options.defaults", "load", kTooDeep);
        options.defaults[key] = value;
      }
    }
    const auto delay = auto_save_delay(argument(*given, "autoSave"));
    if (!delay) return invalid_args("options.autoSave", "load", delay.error());
    options.auto_save_delay = *delay;
  }

  Result<std::filesystem::path> resolved = store_path(path->get_ref<const std::string&>());
  if (!resolved) return CallResult::error(resolved.error());

  // Held while the file is read, so two first loads of one path make one store.
  std::lock_guard lock(mutex_);
  if (const auto known = handles_.find(*resolved); known != handles_.end()) {
    return CallResult::ok(known->second);
  }
  const Handle handle = next_handle_++;
  stores_.emplace(handle, SettingsStore::open(*resolved, std::move(options), environment_));
  handles_.emplace(std::move(*resolved), handle);
  return CallResult::ok(handle);
}

Result<std::filesystem::path> StoreService::Stores::store_path(std::string_view name) const {
  const std::optional<std::filesystem::path> folder = data_folder_.locate();
  if (!folder) return Failure{"the application data folder could not be determined"};
  return resolve_store_path(*folder, name);
}

CallResult StoreService::Stores::get_store(const Json& args) {
  const Json* path = argument(args, "path");
  if (!path || !path->is_string()) return invalid_args("path", "get_store", "expected a string");
  const Result<std::filesystem::path> resolved = store_path(path->get_ref<const std::string&>());
  if (!resolved) return CallResult::error(resolved.error());

  std::lock_guard lock(mutex_);
  const auto known = handles_.find(*resolved);
  if (known == handles_.end()) return CallResult::ok(nullptr);
  return CallResult::ok(known->second);
}

}  // namespace nuvra
