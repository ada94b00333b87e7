#include "platform/linux/secret_service_protector.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <thread>

#include "platform/linux/linux_test_support.h"
#include "platform/linux/posix_file_system.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;

// A settings file of its own per test, so that no test sees another's item.
std::string settings_file() {
  gchar* nonce = g_uuid_string_random();
  std::string path = std::string("/home/user/.local/share/") + nonce + "/settings.json";
  g_free(nonce);
  return path;
}

// The program's items, as a keyring browser would list them.
const SecretSchema* token_items() {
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

int items_with(const char* attribute, const std::string& value) {
  GError* error = nullptr;
  GList* found =
      secret_password_search_sync(token_items(), SECRET_SEARCH_ALL, nullptr, &error, attribute, value.c_str(), nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
  const int count = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return count;
}

// An item as an older version made it: found by a random id only.
void store_older_item(const std::string& id, const std::string& secret) {
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(token_items(), SECRET_COLLECTION_DEFAULT, "older item", secret.c_str(),
                                         nullptr, &error, "id", id.c_str(), nullptr))
      << error->message;
}

// The program's items in the keyring: the key, and any an earlier version left.
int key_items() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.nuvraos.tasks.SealingKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  GError* error = nullptr;
  GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, nullptr);
  EXPECT_EQ(error, nullptr) << error->message;
  const int count = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return count;
}

// Every protection seals with the one key the keyring keeps for the user: the
// sealed value is all the file needs, each seal is a value of its own, and
// nothing is kept per file or per save.
TEST(SecretServiceProtector, TokensAreSealedWithOneKeyKeptInTheKeyring) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  const std::string file = settings_file();
  SecretServiceProtector protector;
  const Result<std::string> sealed = protector.protect("tok-Linux-SECRET-42", file);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(sealed.value().find("SECRET"), std::string::npos);
  EXPECT_TRUE(sealed.value().starts_with("sealed:")) << sealed.value();
  EXPECT_FALSE(protector.outdated(sealed.value()));
  EXPECT_EQ(protector.unprotect(sealed.value(), file).secret, "tok-Linux-SECRET-42");

  // As another instance would, with nothing remembered, for another file too.
  SecretServiceProtector other;
  const Result<std::string> again = other.protect("tok-Linux-SECRET-42", settings_file());
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(again.value(), sealed.value()) << "a fresh nonce per seal";
  EXPECT_EQ(other.unprotect(sealed.value(), file).secret, "tok-Linux-SECRET-42");
  EXPECT_EQ(protector.unprotect(again.value(), file).secret, "tok-Linux-SECRET-42");
  EXPECT_EQ(key_items(), 1);
  EXPECT_EQ(items_with("settings-path", file), 0);
  other.discard(sealed.value(), file, "");
  EXPECT_EQ(protector.unprotect(sealed.value(), file).secret, "tok-Linux-SECRET-42") << "nothing to remove";

  // A value changed by a byte, or sealed with another key, opens to nothing.
  std::string changed = sealed.value();
  changed[changed.size() - 2] = changed[changed.size() - 2] == 'A' ? 'B' : 'A';
  for (const std::string& wrong :
       {changed, std::string("sealed:"), std::string("sealed:!!"), std::string("sealed:") + std::string(80, 'A')}) {
    const Unprotected opened = protector.unprotect(wrong, file);
    EXPECT_EQ(opened.secret, std::nullopt) << wrong;
    EXPECT_FALSE(opened.unavailable_now) << wrong;
  }
}

// Two instances' first protections, each with the settings file's lock,
// agree on one key: either can open what the other sealed.
TEST(SecretServiceProtector, FirstProtectionsOfTwoInstancesMakeOneKey) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  GError* error = nullptr;
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.nuvraos.tasks.SealingKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  for (int round = 0; round < 5; ++round) {
    secret_password_clear_sync(&schema, nullptr, &error, nullptr);
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(key_items(), 0);
    const std::string file = settings_file();
    PosixFileSystem files_a;
    PosixFileSystem files_b;
    SecretServiceProtector a(SecretServiceProtector::kDefaultTimeOut, &files_a);
    SecretServiceProtector b(SecretServiceProtector::kDefaultTimeOut, &files_b);
    Result<std::string> sealed_a = Failure{"not run"};
    Result<std::string> sealed_b = Failure{"not run"};
    std::thread first([&] { sealed_a = a.protect("tok-A", file); });
    std::thread second([&] { sealed_b = b.protect("tok-B", file); });
    first.join();
    second.join();
    ASSERT_TRUE(sealed_a) << sealed_a.error();
    ASSERT_TRUE(sealed_b) << sealed_b.error();
    EXPECT_EQ(key_items(), 1);
    EXPECT_EQ(b.unprotect(*sealed_a, file).secret, "tok-A");
    EXPECT_EQ(a.unprotect(*sealed_b, file).secret, "tok-B");
  }
}

// The earlier version's one item per file (found by the file's path) still
// reads, and goes once the file refers to an item of its own.
TEST(SecretServiceProtector, EarlierItemPerFileIsReadThenRemoved) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  const std::string file = settings_file();
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_sync(token_items(), SECRET_COLLECTION_DEFAULT, "earlier item", "tok-earlier",
                                         nullptr, &error, "settings-file", file.c_str(), nullptr));
  SecretServiceProtector protector;
  EXPECT_TRUE(protector.outdated("file:0d3c2b1e"));
  EXPECT_EQ(protector.unprotect("file:0d3c2b1e", file).secret, "tok-earlier");
  const Result<std::string> sealed = protector.protect("tok-earlier", file);
  ASSERT_TRUE(sealed.has_value());
  protector.discard("file:0d3c2b1e", file, sealed.value());
  EXPECT_EQ(items_with("settings-file", file), 0);
  EXPECT_EQ(protector.unprotect(sealed.value(), file).secret, "tok-earlier");
}

TEST(SecretServiceProtector, OlderItemIsReadAndRemovedOnceTheFileNamesItsOwn) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  const std::string file = settings_file();
  gchar* id = g_uuid_string_random();
  const std::string older(id);
  g_free(id);
  store_older_item(older, "tok-older");
  SecretServiceProtector protector;
  EXPECT_EQ(protector.unprotect(older, file).secret, "tok-older");

  const Result<std::string> sealed = protector.protect("tok-older", file);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  EXPECT_EQ(items_with("id", older), 1) << "removed only once the file no longer refers to it";
  protector.discard(older, file, sealed.value());
  EXPECT_EQ(items_with("id", older), 0);
  EXPECT_EQ(protector.unprotect(older, file).secret, std::nullopt);
  EXPECT_EQ(protector.unprotect(sealed.value(), file).secret, "tok-older");
  protector.discard(older, file, sealed.value());  // already gone: nothing happens
}

TEST(SecretServiceProtector, ForeignValuesLeadNowhere) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  SecretServiceProtector protector;
  // Sealed in another user's keyring or on another machine.
  for (const char* sealed : {"6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77", "file:0d3c2b1e", ""}) {
    const Unprotected unprotected = protector.unprotect(sealed, settings_file());
    EXPECT_EQ(unprotected.secret, std::nullopt) << sealed;
    EXPECT_FALSE(unprotected.unavailable_now) << sealed << ": can never be read";
  }
}

// Run as a ctest entry of its own: the locked keyring cannot be unlocked again
// without a prompt.
TEST(SecretServiceLockedKeyring, ProtectionFailsAndSealedValuesReadNothing) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  SecretServiceProtector protector;
  const Result<std::string> before = protector.protect("tok-before-lock", "/settings.json");
  ASSERT_TRUE(before.has_value()) << before.error();

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  SecretCollection* login =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(login) << (error ? error->message : "no default collection");
  GList collections = {login, nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service, &collections, nullptr, nullptr, &error), 1);

  const Result<std::string> locked = protector.protect("tok-after-lock", "/settings.json");
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error(), "the keyring is locked");
  // Asked to unlock, the keyring has no prompt to show on this bus.
  const Unprotected unprotected = protector.unprotect(before.value(), "/settings.json");
  EXPECT_EQ(unprotected.secret, std::nullopt);
  EXPECT_TRUE(unprotected.unavailable_now);
  g_object_unref(login);
  g_object_unref(service);
}

TEST(SecretServiceNoKeyring, ProtectionFailsWithAClearReason) {
  NUVRA_REQUIRE_KEYRING("none");
  SecretServiceProtector protector;
  const Result<std::string> sealed = protector.protect("tok-nowhere", "/settings.json");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), "no keyring (Secret Service) is running");
  EXPECT_TRUE(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77", "/settings.json").unavailable_now);
  protector.discard("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77", "/settings.json", "");
}

// A keyring that takes every call and answers none, as one waiting forever
// for its unlock prompt does.
class SilentKeyring {
 public:
  SilentKeyring() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    connection_ =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // Swallows every call before GDBus could answer it.
    g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) -> GDBusMessage* {
          if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 0u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    g_variant_unref(reply);
  }
  ~SilentKeyring() {
    if (!connection_) return;
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

 private:
  GDBusConnection* connection_ = nullptr;
};

TEST(SecretServiceNoKeyring, KeyringThatNeverAnswersIsNoLongerWaitedFor) {
  NUVRA_REQUIRE_KEYRING("none");
  SilentKeyring keyring;
  SecretServiceProtector protector(300ms);
  const Result<std::string> sealed = protector.protect("tok-waiting", "/settings.json");
  ASSERT_FALSE(sealed.has_value());
  EXPECT_EQ(sealed.error(), "the keyring did not answer");
  EXPECT_TRUE(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77", "/settings.json").unavailable_now);
}

// At the end of the program a waiting call gives up at once, however long
// its time-out; later calls do not wait at all. (A regression hangs here.)
TEST(SecretServiceNoKeyring, StopWaitingEndsAWaitingCall) {
  NUVRA_REQUIRE_KEYRING("none");
  SilentKeyring keyring;
  SecretServiceProtector protector(std::chrono::hours(1));
  std::thread end_of_program([&] {
    std::this_thread::sleep_for(200ms);
    protector.stop_waiting();
  });
  EXPECT_FALSE(protector.protect("tok-waiting", "/settings.json").has_value());
  end_of_program.join();
  EXPECT_EQ(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77", "/settings.json").secret, std::nullopt);
}

}  // namespace
}  // namespace nuvra
