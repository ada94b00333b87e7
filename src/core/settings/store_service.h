// The host service "store": settings stores the page opens by path and then
// names by a numeric handle. One store per file for the whole process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/executor.h"
#include "core/host_service.h"
#include "core/settings/app_data_folder.h"
#include "core/settings/file_system.h"
#include "core/settings/secret_protector.h"
#include "core/settings/settings_store.h"
#include "core/settings/store_path.h"
#include "core/settings/timer.h"
#include "core/settings/token_protection.h"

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
  // Every argument must outlive the service. Work runs on `executor` and
  // replies from there; keyring calls never reach the caller's thread.
  StoreService(Executor& executor, const AppDataFolder& data_folder, FileSystem& files,
               Timer& timer, SecretProtector& protector);

  std::string_view id() const override { return "store"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;
  // The exit write: saves every store once more; failures are dropped.
  void shut_down() override;

 private:
  using Handle = std::int64_t;

  CallResult carry_out(const std::string& operation, const Json& args);
  CallResult load(const Json& args);
  CallResult get_store(const Json& args);
  // The file a page-given store name stands for, inside the data folder.
  StorePath store_path(std::string_view name) const;
  CallResult on_store(const std::string& operation, SettingsStore& store, const Json& args);

  Executor& executor_;
  const AppDataFolder& data_folder_;
  TokenProtection tokens_;
  StoreEnvironment environment_;

  // Guards both maps; stores are never removed before the process ends.
  std::mutex stores_mutex_;
  std::map<std::filesystem::path, Handle> handles_;
  std::map<Handle, std::shared_ptr<SettingsStore>> stores_;
  Handle next_handle_ = 1;
};

}  // namespace nuvra
