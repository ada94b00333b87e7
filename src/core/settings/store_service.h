// The host service "store": settings stores the page opens by path and then
// names by a numeric handle. One store per file for the whole process.
#pragma once

#include <memory>
#include <string_view>

#include "core/executor.h"
#include "core/host_service.h"
#include "core/settings/app_data_folder.h"
#include "core/settings/file_system.h"
#include "core/settings/secret_protector.h"
#include "core/settings/timer.h"

namespace nuvra {

// Operations and their arguments, as the page calls them:
//   load      {path, options?: {defaults?: object, autoSave?: bool | ms}} -> handle
//   get_store {path}           -> handle, or null when not loaded
//   get       {rid, key}       -> [value or null, exists]
//   set       {rid, key, value} -> null
//   has       {rid, key}       -> bool
//   delete    {rid, key}       -> whether the key was there
//   keys, values, entries, length, clear, reset, reload, save {rid}
// `save` answers null once the file is written, or the operating system's
// error text. Store paths name files inside the application data folder.
class StoreService final : public HostService {
 public:
  // Work runs on `executor` and replies from there, so keyring calls never
  // reach the caller's thread. The other arguments must outlive the work the
  // executor still runs, and `timer` every store.
  StoreService(Executor& executor, const AppDataFolder& data_folder, FileSystem& files,
               Timer& timer, SecretProtector& protector);

  std::string_view id() const override { return "store"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;
  // The exit write: saves every store once more; failures are dropped.
  void shut_down() override;

 private:
  // The stores and what they need. Shared with the calls still queued on the
  // executor, so the service may go before they have run.
  class Stores;

  Executor& executor_;
  std::shared_ptr<Stores> stores_;
};

}  // namespace nuvra
