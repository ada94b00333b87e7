// Settings files on a POSIX file system. A write goes to a temporary file in
// the same folder, is flushed to the disk and then renamed over the old file,
// so a crash or power loss leaves either the old content or the new one.
#pragma once

#include "core/platform/file_system.h"

namespace nuvra {

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::optional<std::string>> read_file(const std::filesystem::path& path) override;
  // The new file is readable and writable by its owner only, or keeps the
  // permissions of the file it replaces; a read-only file is not replaced
  // ("Permission denied"). A link at `path` is written through.
  Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) override;
  // Readable and writable by its owner only; never through a link.
  Result<void> create_file(const std::filesystem::path& path, std::string_view text) override;
  // Temporary files of `path`'s writes older than a minute: younger ones may
  // belong to a write of another instance that is still running.
  void remove_stale_temporaries(const std::filesystem::path& path) override;
  // An advisory lock (flock) on the hidden file `.<name>.lock` beside it,
  // waited for at most a second: a save fails rather than hang behind a
  // stopped process.
  Result<std::unique_ptr<FileLock>> lock_for_writing(const std::filesystem::path& path) override;
};

}  // namespace nuvra
