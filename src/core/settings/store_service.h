// The host service "store": settings stores the page opens by path and then
// names by a numeric handle. One store per file for the whole process.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/host_service.h"
#include "core/platform/app_data_folder.h"
#include "core/platform/executor.h"
#include "core/platform/file_system.h"
#include "core/platform/secret_protector.h"
#include "core/platform/timer.h"

namespace nuvra {

// Operations and their arguments, as the page calls them:
//   load      {path, options?: {defaults?: object, autoSave?: bool | ms}} -> handle
//   get_store {path}           -> handle, or null when not loaded
//   get       {rid, key}       -> [value or null, exists], and for the
//                                 extension token a third member
//                                 "unavailable" when a token is stored that
//                                 the keyring cannot give for now
//   set       {rid, key, value} -> null
//   has       {rid, key}       -> bool
//   delete    {rid, key}       -> whether the key was there
//   keys, values, entries, length, clear, reset, reload, save {rid}
// `save` answers null once the file is written, or the failure's text (the
// operating system's, or why a new extension token could not be protected).
// Store paths name files inside the application data folder.
// How long a save waits for the secret store: long enough for the user to
// answer a keyring's unlock prompt.
inline constexpr std::chrono::milliseconds kKeyringWait{30'000};
// How long a read of the token waits for it, at start-up too: a keyring
// that has not answered by then is reported as not answering, and the
// page's start goes on; the call itself runs on, and a later read finds
// the token once the keyring gives it.
inline constexpr std::chrono::milliseconds kTokenReadWait{5'000};
// How long the exit write waits for the secret store.
inline constexpr std::chrono::milliseconds kExitKeyringWait{1'000};

class StoreService final : public HostService {
 public:
  // Work runs on `executor` and replies from there, but a `get` of an open
  // store that needs no wait is answered at once; calls to `protector` run
  // on `keyring_lane`, one at a time, and nothing waits for them on either.
  // The other arguments must outlive the work the executors still run, and
  // `timer` every store.
  StoreService(Executor& executor, Executor& keyring_lane, const AppDataFolder& data_folder, FileSystem& files,
               Timer& timer, SecretProtector& protector);

  // Opens the store `path` names as the page opens it (empty defaults, the
  // automatic save on) and starts revealing its token, in the background and
  // with nobody waiting: the page's own opening then finds it open, and its
  // first reads answer from memory. Failures are left for the page's opening.
  void open_ahead(std::string path);

  std::string_view id() const override { return "store"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;
  // The exit write: saves every store once more, after waiting at most
  // `kExitKeyringWait` for a token to be protected; failures are dropped.
  // Then it waits at most as long again for the keyring removals the writes
  // queued, and keyring calls still waiting give up.
  void shut_down() override;

 private:
  // The stores and what they need. Shared with the calls still queued on the
  // executor, so the service may go before they have run.
  class Stores;

  Executor& executor_;
  std::shared_ptr<Stores> stores_;
};

}  // namespace nuvra
