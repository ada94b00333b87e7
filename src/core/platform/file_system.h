// The file operations the settings store needs, behind an interface so each
// platform can make its writes safe against interruption and tests can watch
// every write.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"

namespace nuvra {

// Why a write could not take the settings file's lock: another process held
// it for longer than a write may wait.
inline constexpr std::string_view kLockHeldElsewhere = "another Nuvra OS Tasks is saving its settings; try again";

// Held by a write of the settings file from reading the file as it is on
// disk until it is replaced; released when destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// Contract: background threads, and the main thread only for the exit write
// once the window is gone; calls block on the disk (and briefly on a lock of
// another process); failures are the answers below, never thrown.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole content of `path`; nothing only when the file does not exist.
  // Any other error (no permission, an I/O error, a folder in its place) is a
  // failure with the operating system's error text: the file is there, and
  // must not be taken for a missing one and replaced.
  virtual Result<std::optional<std::string>> read_file(const std::filesystem::path& path) = 0;

  // Makes `text` the entire content of `path`, creating the folder that holds
  // it and any missing parents. Either the old content or the new one is on
  // disk afterwards, also when the program or the machine stops midway. On
  // failure answers the operating system's error text and leaves the old file
  // as it was.
  virtual Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) = 0;

  // Makes `text` the content of the new file `path`, flushed to the disk;
  // fails with the operating system's error text, touching nothing, when a
  // file of that name exists already.
  virtual Result<void> create_file(const std::filesystem::path& path, std::string_view text) = 0;

  // The names of the entries of `folder`; none when it cannot be read.
  virtual std::vector<std::string> file_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      names.push_back(entry->path().filename().string());
    }
    return names;
  }

  // Removes the file `path`, if it can.
  virtual void remove_file(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }

  // Removes what writes of `path` that were cut short (a killed process)
  // left beside it; nothing else. Platforms whose writes leave nothing behind
  // have nothing to do.
  virtual void remove_stale_temporaries(const std::filesystem::path& /*path*/) {}

  // Keeps the writes of `path` by other processes out until the answer is
  // destroyed, as far as the platform can. Never waits long for a process
  // that does not let go: then it fails with `kLockHeldElsewhere`, and with
  // the operating system's error text when the lock cannot be made.
  virtual Result<std::unique_ptr<FileLock>> lock_for_writing(const std::filesystem::path& /*path*/) {
    return std::make_unique<FileLock>();
  }
};

}  // namespace nuvra
