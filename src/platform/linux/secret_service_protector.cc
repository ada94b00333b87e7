#include "platform/linux/secret_service_protector.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace nuvra {

// Shared with the callback, which may come after the caller gave up waiting.
struct KeyringCompletion {
  GAsyncResult* result = nullptr;
  ~KeyringCompletion() {
    if (result) g_object_unref(result);
  }
};

namespace {

// One item per protection, never changed: found by a random id, which is
// the sealed value, and labelled with the settings file it was made for
// ("settings-path"). Once the file refers to a newer item, the older one is
// removed. So a reference leads to the token saved with it or to nothing,
// however two instances sharing the file interleave, and a save whose file
// write fails leaves the token the file refers to as it was.
// An earlier version kept one item per file, found by "settings-file" and
// replaced in place, with sealed values "file:<nonce>"; they still read.
const SecretSchema* token_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.nuvraos.tasks.ExtensionToken";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"settings-file", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"id", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"settings-path", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The sealed values of the earlier version's one item per file.
constexpr std::string_view kFileItemPrefix = "file:";

bool names_file_item(std::string_view sealed) { return sealed.starts_with(kFileItemPrefix); }

// The attribute and value that find the item `sealed` refers to.
std::pair<const char*, std::string> item_key(std::string_view sealed, std::string_view owner) {
  if (names_file_item(sealed)) return {"settings-file", std::string(owner)};
  return {"id", std::string(sealed)};
}

std::string random_nonce() {
  gchar* nonce = g_uuid_string_random();
  std::string text(nonce);
  g_free(nonce);
  return text;
}

constexpr const char* kItemLabel = "Nuvra OS Tasks extension token";

// Wait for `done` while iterating `context`, for at most `time_out` and
// only while `stopped` stays false. Answers whether `done` became true.
template <typename Done>
bool iterate_until(GMainContext* context, std::chrono::milliseconds time_out, const std::atomic<bool>& stopped,
                   Done done) {
  bool expired = false;
  GSource* alarm = g_timeout_source_new(static_cast<guint>(time_out.count()));
  g_source_set_callback(
      alarm,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(alarm, context);
  while (!done() && !expired && !stopped) g_main_context_iteration(context, TRUE);
  g_source_destroy(alarm);
  g_source_unref(alarm);
  return done();
}

void on_complete(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::shared_ptr<KeyringCompletion>> completion(
      static_cast<std::shared_ptr<KeyringCompletion>*>(data));
  (*completion)->result = G_ASYNC_RESULT(g_object_ref(result));
}

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

// What an asynchronous libsecret call is started with. There is no
// cancellable: see the class comment.
struct KeyringCallStart {
  GAsyncReadyCallback callback;
  gpointer data;
};

// One keyring call on the protector's context, begun by `start`. The
// completion holds no result when the call has not ended within the time-out
// or the protector stopped waiting; the call itself runs on.
template <typename Start>
std::shared_ptr<KeyringCompletion> call_keyring(GMainContext* context, std::chrono::milliseconds time_out,
                                                const std::atomic<bool>& stopped, Start start) {
  auto completion = std::make_shared<KeyringCompletion>();
  if (stopped) return completion;
  g_main_context_push_thread_default(context);
  start(KeyringCallStart{on_complete, new std::shared_ptr<KeyringCompletion>(completion)});
  iterate_until(context, time_out, stopped, [&] { return completion->result != nullptr; });
  g_main_context_pop_thread_default(context);
  return completion;
}

constexpr const char* kTimedOut = "the keyring did not answer";

// A short phrase for the page; the keyring's own message where it has no
// plainer meaning.
std::string failure_reason(const GError& error) {
  if (g_error_matches(&error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return kTimedOut;
  }
  if (g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(&error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return "no keyring (Secret Service) is running";
  }
  if (g_error_matches(&error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return "the keyring is locked";
  return std::string("the keyring failed: ") + error.message;
}

using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;

// The Secret Service, or nothing when it does not answer.
ServicePtr connect(GMainContext* context, std::chrono::milliseconds time_out, const std::atomic<bool>& stopped) {
  const auto connected = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, call.callback, call.data);
  });
  if (!connected->result) return nullptr;
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_finish(connected->result, &raw_error));
  const ErrorPtr error(raw_error);
  return service;
}

// Removes the items that `attribute` = `value` finds; one that is gone
// already is fine, and one that cannot be removed now stays behind unused,
// which is all that can be done about it.
void clear_items(GMainContext* context, std::chrono::milliseconds time_out, const std::atomic<bool>& stopped,
                 const char* attribute, const std::string& value) {
  const auto completion = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_password_clear(token_schema(), nullptr, call.callback, call.data, attribute, value.c_str(), nullptr);
  });
  if (!completion->result) return;
  GError* raw_error = nullptr;
  secret_password_clear_finish(completion->result, &raw_error);
  const ErrorPtr error(raw_error);
}

}  // namespace

SecretServiceProtector::SecretServiceProtector(std::chrono::milliseconds time_out)
    : context_(g_main_context_new()), time_out_(time_out) {
  // Registered now, on the main thread: GLib deadlocks when the keyring's lane
  // first registers this type while the main thread initializes a class that
  // needs it.
  g_type_ensure(G_TYPE_TASK);
}

SecretServiceProtector::~SecretServiceProtector() { g_main_context_unref(context_); }

Result<std::string> SecretServiceProtector::protect(std::string_view secret, std::string_view owner) {
  std::lock_guard lock(mutex_);
  remove_late_items();
  const std::string password(secret);
  const std::string file(owner);

  const std::string id = random_nonce();
  const auto completion = call_keyring(context_, time_out_, stopped_, [&](KeyringCallStart call) {
    secret_password_store(token_schema(), SECRET_COLLECTION_DEFAULT, kItemLabel, password.c_str(), nullptr,
                          call.callback, call.data, "id", id.c_str(), "settings-path", file.c_str(), nullptr);
  });
  if (!completion->result) {
    late_items_.push_back({id, completion});
    return Failure{kTimedOut};
  }

  GError* raw_error = nullptr;
  const bool stored = secret_password_store_finish(completion->result, &raw_error);
  const ErrorPtr error(raw_error);
  if (error) return Failure{failure_reason(*error)};
  // The keyring declines without an error when its unlock prompt is dismissed.
  if (!stored) return Failure{"the keyring is locked"};
  return id;
}

Unprotected SecretServiceProtector::unprotect(std::string_view sealed, std::string_view owner) {
  constexpr Unprotected kUnavailable{.secret = std::nullopt, .unavailable_now = true};
  std::lock_guard lock(mutex_);
  remove_late_items();
  const auto [attribute, value] = item_key(sealed, owner);

  const ServicePtr service = connect(context_, time_out_, stopped_);
  if (!service) return kUnavailable;
  GError* raw_error = nullptr;

  // A locked default keyring is asked to unlock first, which shows its
  // unlock prompt: a locked keyring need not let its items be found.
  const auto aliased = call_keyring(context_, time_out_, stopped_, [&](KeyringCallStart call) {
    secret_collection_for_alias(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                call.callback, call.data);
  });
  if (!aliased->result) return kUnavailable;
  std::unique_ptr<SecretCollection, ObjectDeleter> collection(
      secret_collection_for_alias_finish(aliased->result, &raw_error));
  if (const ErrorPtr error(raw_error); error) return kUnavailable;
  if (collection && secret_collection_get_locked(collection.get())) {
    GList objects = {collection.get(), nullptr, nullptr};
    const auto unlocked = call_keyring(context_, time_out_, stopped_, [&](KeyringCallStart call) {
      secret_service_unlock(service.get(), &objects, nullptr, call.callback, call.data);
    });
    if (!unlocked->result) return kUnavailable;
    secret_service_unlock_finish(service.get(), unlocked->result, nullptr, &raw_error);
    const ErrorPtr error(raw_error);
    // The prompt dismissed: still locked.
    if (error || secret_collection_get_locked(collection.get())) return kUnavailable;
  }

  // Items in other, locked collections are asked for as well.
  std::unique_ptr<GHashTable, HashTableDeleter> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>(attribute), const_cast<char*>(value.c_str()));
  const auto searched = call_keyring(context_, time_out_, stopped_, [&](KeyringCallStart call) {
    secret_service_search(service.get(), token_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
                          call.callback, call.data);
  });
  if (!searched->result) return kUnavailable;
  GList* found = secret_service_search_finish(service.get(), searched->result, &raw_error);
  const ErrorPtr error(raw_error);
  if (error) return kUnavailable;
  // No item: removed, or never in this keyring.
  if (!found) return {};
  Unprotected answer = kUnavailable;
  SecretItem* item = SECRET_ITEM(found->data);
  if (!secret_item_get_locked(item)) {
    if (SecretValue* secret = secret_item_get_secret(item)) {
      if (const gchar* text = secret_value_get_text(secret)) answer = {std::string(text)};
      secret_value_unref(secret);
    }
  }
  g_list_free_full(found, g_object_unref);
  return answer;
}

std::string SecretServiceProtector::advice() const {
  return "Nuvra OS Tasks keeps the token in a Secret Service such as GNOME Keyring or KeePassXC; "
         "start or unlock one and try again.";
}

void SecretServiceProtector::stop_waiting() {
  stopped_ = true;
  g_main_context_wakeup(context_);
}

void SecretServiceProtector::discard(std::string_view sealed, std::string_view owner, std::string_view kept) {
  std::lock_guard lock(mutex_);
  remove_late_items();
  // Every value naming the earlier version's item refers to the same item.
  if (sealed == kept || (names_file_item(sealed) && names_file_item(kept))) return;
  const auto [attribute, value] = item_key(sealed, owner);
  clear_items(context_, time_out_, stopped_, attribute, value);
}

void SecretServiceProtector::sweep(std::string_view owner, const std::vector<std::string>& kept,
                                   std::chrono::seconds older_than) {
  std::lock_guard lock(mutex_);
  remove_late_items();
  const ServicePtr service = connect(context_, time_out_, stopped_);
  if (!service) return;
  const std::string file(owner);
  std::unique_ptr<GHashTable, HashTableDeleter> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("settings-path"), const_cast<char*>(file.c_str()));
  const auto searched = call_keyring(context_, time_out_, stopped_, [&](KeyringCallStart call) {
    secret_service_search(service.get(), token_schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, call.callback,
                          call.data);
  });
  if (!searched->result) return;
  GError* raw_error = nullptr;
  GList* found = secret_service_search_finish(service.get(), searched->result, &raw_error);
  if (const ErrorPtr error(raw_error); error) return;

  // Made before this time; a clock set back makes every item look young.
  const auto now = static_cast<guint64>(g_get_real_time() / G_USEC_PER_SEC);
  const auto old_enough = now - std::min<guint64>(now, static_cast<guint64>(older_than.count()));
  std::vector<std::string> unreferenced;
  for (GList* entry = found; entry; entry = entry->next) {
    SecretItem* item = SECRET_ITEM(entry->data);
    if (secret_item_get_locked(item) || secret_item_get_created(item) > old_enough) continue;
    std::unique_ptr<GHashTable, HashTableDeleter> item_attributes(secret_item_get_attributes(item));
    const auto* id = static_cast<const char*>(g_hash_table_lookup(item_attributes.get(), "id"));
    // The earlier version's item per file has no id; the file's reference
    // to it is the one kind that does not name it.
    if (!id || std::ranges::find(kept, id) != kept.end()) continue;
    unreferenced.emplace_back(id);
  }
  g_list_free_full(found, g_object_unref);
  for (const std::string& id : unreferenced) clear_items(context_, time_out_, stopped_, "id", id);
  // The calls above may have let a late protection finish: the exit write's
  // sweep is the last call of the program.
  remove_late_items();
}

void SecretServiceProtector::remove_late_items() {
  if (late_items_.empty()) return;
  // Answers that came since are delivered now.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  std::vector<std::string> made;
  std::erase_if(late_items_, [&](const LateItem& late) {
    if (!late.completion->result) return false;
    GError* raw_error = nullptr;
    if (secret_password_store_finish(late.completion->result, &raw_error)) made.push_back(late.id);
    const ErrorPtr error(raw_error);
    return true;
  });
  for (const std::string& id : made) clear_items(context_, time_out_, stopped_, "id", id);
}

}  // namespace nuvra
