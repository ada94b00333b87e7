// The extension token kept in the user's keyring through the Secret Service
// (GNOME Keyring, KWallet), by way of libsecret: one keyring item per
// settings file, found by the file's path. The sealed value that goes into
// the settings file only says so, with a random nonce of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/platform/secret_protector.h"

typedef struct _GMainContext GMainContext;

namespace nuvra {

// The answer of one keyring call, delivered after its caller may have stopped
// waiting.
struct KeyringCompletion;

class SecretServiceProtector final : public SecretProtector {
 public:
  // Long enough for the user to answer the keyring's unlock prompt, short
  // enough that a keyring that never answers does not hold up later calls
  // forever.
  static constexpr std::chrono::milliseconds kDefaultTimeOut{30'000};

  explicit SecretServiceProtector(std::chrono::milliseconds time_out = kDefaultTimeOut);
  ~SecretServiceProtector() override;

  SecretServiceProtector(const SecretServiceProtector&) = delete;
  SecretServiceProtector& operator=(const SecretServiceProtector&) = delete;

  // Each call waits at most the time-out and may be made from any thread but
  // the one that runs the GTK main loop. Calls are carried out one at a time.
  // A call is never cancelled: Debian 12's gnome-keyring-daemon aborts when a
  // request waiting at its unlock prompt is withdrawn. At the time-out the
  // call only stops waiting; a late answer is dropped at the next call.
  Result<std::string> protect(std::string_view secret, std::string_view owner) override;
  // A locked keyring is asked to unlock, with the prompt a save shows.
  Unprotected unprotect(std::string_view sealed, std::string_view owner) override;
  void discard(std::string_view sealed, std::string_view owner, std::string_view kept) override;
  // Searches the file's items without unlocking; locked ones stay.
  void sweep(std::string_view owner, const std::vector<std::string>& kept, std::chrono::seconds older_than) override;
  std::string advice() const override;
  void stop_waiting() override;

 private:
  // A protection given up at the time-out that the keyring may still carry
  // out (once its unlock prompt is answered): nobody will refer to the item
  // it makes, so it is removed as soon as a later call learns it was made.
  struct LateItem {
    std::string id;
    std::shared_ptr<KeyringCompletion> completion;
  };
  // Under `mutex_`, at the start of every call.
  void remove_late_items();

  std::mutex mutex_;
  std::vector<LateItem> late_items_;
  // Keyring answers are delivered here rather than to the GTK main loop, so
  // a call can wait for its answer on whichever thread made it.
  GMainContext* context_;
  const std::chrono::milliseconds time_out_;
  std::atomic<bool> stopped_{false};
};

}  // namespace nuvra
