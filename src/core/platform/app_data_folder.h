// Where the program keeps its per-user data files.
#pragma once

#include <filesystem>
#include <optional>

namespace nuvra {

// Contract: any thread; returns at once; failure is the empty answer.
class AppDataFolder {
 public:
  virtual ~AppDataFolder() = default;

  // The user's application data folder joined with the application
  // identifier, or nothing when the system cannot name it. The folder need
  // not exist yet.
  virtual std::optional<std::filesystem::path> locate() const = 0;
};

}  // namespace nuvra
