#include "platform/linux/secret_service_protector.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <thread>

#include "platform/linux/linux_test_support.h"

namespace nuvra {
namespace {

using namespace std::chrono_literals;

TEST(SecretServiceProtector, SealedValueNamesTheItemAndLeadsBackToTheSecret) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  SecretServiceProtector protector;
  const Protection sealed = protector.protect("tok-Linux-SECRET-42");
  ASSERT_TRUE(sealed.ok()) << sealed.reason();
  EXPECT_EQ(sealed.value().find("SECRET"), std::string::npos);
  EXPECT_EQ(protector.unprotect(sealed.value()), "tok-Linux-SECRET-42");

  // As the next run of the program would, with nothing remembered.
  SecretServiceProtector next_run;
  EXPECT_EQ(next_run.unprotect(sealed.value()), "tok-Linux-SECRET-42");

  const Protection again = protector.protect("tok-Linux-SECRET-42");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again.value(), sealed.value()) << "each protection makes its own item";
}

TEST(SecretServiceProtector, RemovedOrForeignItemsLeadNowhere) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  SecretServiceProtector protector;
  const Protection sealed = protector.protect("tok-to-remove");
  ASSERT_TRUE(sealed.ok()) << sealed.reason();
  protector.discard(sealed.value());
  EXPECT_EQ(protector.unprotect(sealed.value()), std::nullopt);
  protector.discard(sealed.value());  // already gone: nothing happens

  // Sealed in another user's keyring or on another machine.
  EXPECT_EQ(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77"), std::nullopt);
  EXPECT_EQ(protector.unprotect(""), std::nullopt);
}

// Run as a ctest entry of its own: the locked keyring cannot be unlocked again
// without a prompt.
TEST(SecretServiceLockedKeyring, ProtectionFailsAndSealedValuesReadNothing) {
  NUVRA_REQUIRE_KEYRING("unlocked");
  SecretServiceProtector protector;
  const Protection before = protector.protect("tok-before-lock");
  ASSERT_TRUE(before.ok()) << before.reason();

  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << error->message;
  SecretCollection* login = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(login) << (error ? error->message : "no default collection");
  GList collections = {login, nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service, &collections, nullptr, nullptr, &error), 1);

  const Protection locked = protector.protect("tok-after-lock");
  EXPECT_FALSE(locked.ok());
  EXPECT_EQ(locked.reason(), "the keyring is locked");
  EXPECT_EQ(protector.unprotect(before.value()), std::nullopt);
  g_object_unref(login);
  g_object_unref(service);
}

TEST(SecretServiceNoKeyring, ProtectionFailsWithAClearReason) {
  NUVRA_REQUIRE_KEYRING("none");
  SecretServiceProtector protector;
  const Protection sealed = protector.protect("tok-nowhere");
  EXPECT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.reason(), "no keyring (Secret Service) is running");
  EXPECT_EQ(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77"), std::nullopt);
  protector.discard("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77");
}

// A keyring that takes every call and answers none, as one waiting forever
// for its unlock prompt does.
class SilentKeyring {
 public:
  SilentKeyring() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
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
          if (incoming &&
              g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
          }
          return message;
        },
        nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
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
  const Protection sealed = protector.protect("tok-waiting");
  EXPECT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.reason(), "the keyring did not answer");
  EXPECT_EQ(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77"), std::nullopt);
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
  EXPECT_FALSE(protector.protect("tok-waiting").ok());
  end_of_program.join();
  EXPECT_EQ(protector.unprotect("6a0f4c1e-5d7b-4f0e-9a51-0d3c2b1e8f77"), std::nullopt);
}

}  // namespace
}  // namespace nuvra
