#include "platform/linux/secret_service_protector.h"

#include <libsecret/secret.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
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

// Up to the version that sealed the token into the file, the keyring kept the
// token itself: one item per save, found by a random id, which was the value
// in the file, and before that one item per file, found by the file's path
// ("settings-file"), with values "file:<nonce>". Such a value is read once
// and sealed at the next save, which then removes its item. This path stays
// for the releases of 2027; a file still holding such a value afterwards
// reads as no token, and the user enters the token again.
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

// The one item of the program: the user's key, as base64 text.
const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.nuvraos.tasks.SealingKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}
constexpr const char* kKeyPurpose = "extension-token";
constexpr const char* kKeyLabel = "Nuvra OS Tasks key for the extension token";

// A sealed value: this prefix, then base64 (URL-safe, unpadded) of the nonce
// followed by the secretbox.
constexpr std::string_view kSealedPrefix = "sealed:";

// The sealed values of the earlier version's one item per file.
constexpr std::string_view kFileItemPrefix = "file:";

bool names_file_item(std::string_view sealed) { return sealed.starts_with(kFileItemPrefix); }

// The attribute and value that find the item `sealed` refers to.
std::pair<const char*, std::string> item_key(std::string_view sealed, std::string_view owner) {
  if (names_file_item(sealed)) return {"settings-file", std::string(owner)};
  return {"id", std::string(sealed)};
}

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

// The Secret Service, or why there is none.
Result<ServicePtr> connect(GMainContext* context, std::chrono::milliseconds time_out,
                           const std::atomic<bool>& stopped) {
  const auto connected = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, call.callback, call.data);
  });
  if (!connected->result) return Failure{kTimedOut};
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_finish(connected->result, &raw_error));
  const ErrorPtr error(raw_error);
  if (error) return Failure{failure_reason(*error)};
  if (!service) return Failure{"no keyring (Secret Service) is running"};
  return service;
}

// Asks a locked default keyring to unlock, which shows its unlock prompt and
// may wait for the user as long as the time-out allows; answers why it is
// still locked, if it is.
Result<void> unlock_default(GMainContext* context, std::chrono::milliseconds time_out, const std::atomic<bool>& stopped,
                            SecretService* service) {
  GError* raw_error = nullptr;
  const auto aliased = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, call.callback,
                                call.data);
  });
  if (!aliased->result) return Failure{kTimedOut};
  std::unique_ptr<SecretCollection, ObjectDeleter> collection(
      secret_collection_for_alias_finish(aliased->result, &raw_error));
  if (const ErrorPtr error(raw_error); error) return Failure{failure_reason(*error)};
  if (!collection || !secret_collection_get_locked(collection.get())) return {};
  GList objects = {collection.get(), nullptr, nullptr};
  const auto unlocked = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_service_unlock(service, &objects, nullptr, call.callback, call.data);
  });
  if (!unlocked->result) return Failure{kTimedOut};
  secret_service_unlock_finish(service, unlocked->result, nullptr, &raw_error);
  // No prompt could be shown, or it was dismissed.
  if (const ErrorPtr error(raw_error); error) return Failure{"the keyring is locked"};
  // The prompt dismissed: still locked.
  if (secret_collection_get_locked(collection.get())) return Failure{"the keyring is locked"};
  return {};
}

// The key as the keyring holds it (empty when there is none), or why it
// cannot be read now. Never asks to unlock: that is done before, and
// outside any lock.
Result<std::string> find_key(GMainContext* context, std::chrono::milliseconds time_out,
                             const std::atomic<bool>& stopped, SecretService* service) {
  std::unique_ptr<GHashTable, HashTableDeleter> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>("purpose"), const_cast<char*>(kKeyPurpose));
  const auto searched = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_service_search(service, key_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
                          call.callback, call.data);
  });
  if (!searched->result) return Failure{kTimedOut};
  GError* raw_error = nullptr;
  GList* found = secret_service_search_finish(service, searched->result, &raw_error);
  if (const ErrorPtr error(raw_error); error) return Failure{failure_reason(*error)};
  // Only ever one: the key is made under the settings file's lock, and a
  // second store of the same attributes replaces the first.
  std::optional<std::string> key;
  bool locked = false;
  for (GList* entry = found; entry && !key; entry = entry->next) {
    SecretItem* item = SECRET_ITEM(entry->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    if (SecretValue* secret = secret_item_get_secret(item)) {
      if (const gchar* text = secret_value_get_text(secret)) key = text;
      secret_value_unref(secret);
    }
  }
  g_list_free_full(found, g_object_unref);
  if (key) return std::move(*key);
  if (locked) return Failure{"the keyring is locked"};
  return std::string();
}

// Stores a new random key; answers why it could not.
Result<void> make_key(GMainContext* context, std::chrono::milliseconds time_out, const std::atomic<bool>& stopped) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  randombytes_buf(key, sizeof key);
  char text[sodium_base64_ENCODED_LEN(crypto_secretbox_KEYBYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, key, sizeof key, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(key, sizeof key);
  const auto completion = call_keyring(context, time_out, stopped, [&](KeyringCallStart call) {
    secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, kKeyLabel, text, nullptr, call.callback, call.data,
                          "purpose", kKeyPurpose, nullptr);
  });
  sodium_memzero(text, sizeof text);
  if (!completion->result) return Failure{kTimedOut};
  GError* raw_error = nullptr;
  const bool stored = secret_password_store_finish(completion->result, &raw_error);
  const ErrorPtr error(raw_error);
  if (error) return Failure{failure_reason(*error)};
  // The keyring declines without an error when its unlock prompt is dismissed.
  if (!stored) return Failure{"the keyring is locked"};
  return {};
}

// The key's bytes from its text; nothing for a text that is not a key.
std::optional<std::string> key_bytes(const std::string& text) {
  std::string key(crypto_secretbox_KEYBYTES, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(key.data()), key.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      length != key.size()) {
    return std::nullopt;
  }
  return key;
}

std::string seal(std::string_view secret, const std::string& key) {
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                        secret.size(), nonce, reinterpret_cast<const unsigned char*>(key.data()));
  std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), nonce, box.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(text.size() - 1);  // the terminating zero
  return std::string(kSealedPrefix) + text;
}

// The secret, or nothing when `sealed` was not sealed with `key` or was
// changed since.
std::optional<std::string> open_sealed(std::string_view sealed, const std::string& key) {
  const std::string_view text = sealed.substr(kSealedPrefix.size());
  std::string box(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  std::string secret(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 length - crypto_secretbox_NONCEBYTES, nonce,
                                 reinterpret_cast<const unsigned char*>(key.data())) != 0) {
    return std::nullopt;
  }
  return secret;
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

SecretServiceProtector::SecretServiceProtector(std::chrono::milliseconds time_out, FileSystem* files)
    : files_(files), context_(g_main_context_new()), time_out_(time_out) {
  // Registered now, on the main thread: GLib deadlocks when the keyring's lane
  // first registers this type while the main thread initializes a class that
  // needs it.
  g_type_ensure(G_TYPE_TASK);
  if (sodium_init() < 0) std::abort();
}

SecretServiceProtector::~SecretServiceProtector() { g_main_context_unref(context_); }

Result<std::string> SecretServiceProtector::protect(std::string_view secret, std::string_view owner) {
  std::lock_guard lock(mutex_);
  const Result<ServicePtr> service = connect(context_, time_out_, stopped_);
  if (!service) return Failure{service.error()};
  // The prompt, if any, is answered before anything is locked.
  if (Result<void> unlocked = unlock_default(context_, time_out_, stopped_, service->get()); !unlocked) {
    return Failure{unlocked.error()};
  }
  Result<std::string> key = find_key(context_, time_out_, stopped_, service->get());
  if (!key) return Failure{key.error()};
  if (key->empty()) {
    // The first protection of this user: made under the settings file's lock
    // and read back, so that another instance's first protection finds this
    // key or made the one this finds. The keyring is unlocked by now, so
    // nothing under the lock waits for the user.
    std::unique_ptr<FileLock> held;
    if (files_) {
      Result<std::unique_ptr<FileLock>> locked = files_->lock_for_writing(std::filesystem::path(owner));
      if (!locked) return Failure{locked.error()};
      held = std::move(*locked);
    }
    key = find_key(context_, time_out_, stopped_, service->get());
    if (key && key->empty()) {
      if (Result<void> made = make_key(context_, time_out_, stopped_); !made) return Failure{made.error()};
      key = find_key(context_, time_out_, stopped_, service->get());
    }
    if (!key) return Failure{key.error()};
    if (key->empty()) return Failure{"the keyring did not keep the key"};
  }
  const std::optional<std::string> bytes = key_bytes(*key);
  sodium_memzero(key->data(), key->size());
  if (!bytes) return Failure{"the keyring holds a damaged key"};
  std::string sealed = seal(secret, *bytes);
  return sealed;
}

Unprotected SecretServiceProtector::unprotect(std::string_view sealed, std::string_view owner) {
  constexpr Unprotected kUnavailable{.secret = std::nullopt, .unavailable_now = true};
  std::lock_guard lock(mutex_);

  const Result<ServicePtr> service = connect(context_, time_out_, stopped_);
  if (!service) return kUnavailable;
  // A locked keyring need not let its items be found: asked to unlock first.
  if (!unlock_default(context_, time_out_, stopped_, service->get())) return kUnavailable;

  if (sealed.starts_with(kSealedPrefix)) {
    const Result<std::string> key = find_key(context_, time_out_, stopped_, service->get());
    if (!key) return kUnavailable;
    // No key (removed, or another user's file): can never be opened here.
    const std::optional<std::string> bytes = key_bytes(*key);
    if (!bytes) return {};
    return {open_sealed(sealed, *bytes)};
  }

  // An earlier version's value: the token is the item's.
  const auto [attribute, value] = item_key(sealed, owner);
  GError* raw_error = nullptr;
  std::unique_ptr<GHashTable, HashTableDeleter> attributes(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(attributes.get(), const_cast<char*>(attribute), const_cast<char*>(value.c_str()));
  const auto searched = call_keyring(context_, time_out_, stopped_, [&](KeyringCallStart call) {
    secret_service_search(service->get(), token_schema(), attributes.get(),
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
                          call.callback, call.data);
  });
  if (!searched->result) return kUnavailable;
  GList* found = secret_service_search_finish(service->get(), searched->result, &raw_error);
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

bool SecretServiceProtector::outdated(std::string_view sealed) const { return !sealed.starts_with(kSealedPrefix); }

std::string SecretServiceProtector::advice() const {
  return "Nuvra OS Tasks keeps the token in a Secret Service such as GNOME Keyring or KeePassXC; "
         "start or unlock one and try again.";
}

void SecretServiceProtector::stop_waiting() {
  stopped_ = true;
  g_main_context_wakeup(context_);
}

void SecretServiceProtector::discard(std::string_view sealed, std::string_view owner, std::string_view kept) {
  if (!outdated(sealed)) return;
  std::lock_guard lock(mutex_);
  // Every value naming the earlier version's item refers to the same item.
  if (sealed == kept || (names_file_item(sealed) && names_file_item(kept))) return;
  const auto [attribute, value] = item_key(sealed, owner);
  clear_items(context_, time_out_, stopped_, attribute, value);
}

}  // namespace nuvra
