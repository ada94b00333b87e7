// The extension token sealed into the settings file itself with a random key
// of the user's that the Secret Service (GNOME Keyring, KeePassXC) keeps, by
// way of libsecret. The keyring holds one item for the program, the key, made
// at the first protection that needs it; the settings file holds the token
// sealed with it (libsodium's secretbox: XSalsa20-Poly1305 with a fresh
// nonce per seal), so one replace of the file changes the URL and the token
// together and nothing in the keyring refers to the file.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "core/platform/file_system.h"
#include "core/platform/secret_protector.h"

typedef struct _GMainContext GMainContext;

namespace nuvra {

class SecretServiceProtector final : public SecretProtector {
 public:
  // Long enough for the user to answer the keyring's unlock prompt, short
  // enough that a keyring that never answers does not hold up later calls
  // forever.
  static constexpr std::chrono::milliseconds kDefaultTimeOut{30'000};

  // `files`, when given, locks the settings file while the key is made, so
  // that two instances' first protections agree on one key.
  explicit SecretServiceProtector(std::chrono::milliseconds time_out = kDefaultTimeOut, FileSystem* files = nullptr);
  ~SecretServiceProtector() override;

  SecretServiceProtector(const SecretServiceProtector&) = delete;
  SecretServiceProtector& operator=(const SecretServiceProtector&) = delete;

  // Each call waits at most the time-out and may be made from any thread but
  // the one that runs the GTK main loop. Calls are carried out one at a time.
  // A call is never cancelled: Debian 12's gnome-keyring-daemon aborts when a
  // request waiting at its unlock prompt is withdrawn. At the time-out the
  // call only stops waiting; a late answer is dropped at the next call.
  // A locked keyring is asked to unlock, which may show its prompt.
  Result<std::string> protect(std::string_view secret, std::string_view owner) override;
  Unprotected unprotect(std::string_view sealed, std::string_view owner) override;
  // Removes the keyring item an earlier version's value refers to; sealed
  // values refer to nothing.
  void discard(std::string_view sealed, std::string_view owner, std::string_view kept) override;
  bool outdated(std::string_view sealed) const override;
  std::string advice() const override;
  void stop_waiting() override;

 private:
  std::mutex mutex_;
  FileSystem* const files_;
  // Keyring answers are delivered here rather than to the GTK main loop, so
  // a call can wait for its answer on whichever thread made it.
  GMainContext* context_;
  const std::chrono::milliseconds time_out_;
  std::atomic<bool> stopped_{false};
};

}  // namespace nuvra
