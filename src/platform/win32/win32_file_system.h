// Settings files on Windows: wide-character paths throughout, and a write
// that replaces the file in one step, flushed to the disk first.
#pragma once

#include "core/platform/file_system.h"

namespace nuvra {

class Win32FileSystem final : public FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::filesystem::path& path) override;
  Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) override;
  Result<void> create_file(const std::filesystem::path& path, std::string_view text) override;
  // Temporary files of `path` untouched for a minute: a write still under way
  // elsewhere is never that slow.
  void remove_stale_temporaries(const std::filesystem::path& path) override;
  // A byte-range lock on a hidden file beside `path`; gives up after a second.
  Result<std::unique_ptr<FileLock>> lock_for_writing(const std::filesystem::path& path) override;
};

}  // namespace nuvra
