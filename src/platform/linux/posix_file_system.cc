#include "platform/linux/posix_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

namespace nuvra {
namespace {

// Has to be called right after the failed call, before another one can overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Closes its descriptor unless it was closed on purpose, as a failed close
// must be reported.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up the descriptor before closing it, so the destructor does not close it again even when
  // this close fails; by then the number may belong to another file.
  std::error_code close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

// A write may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with the
// remaining 6. An interrupted write is repeated, and empty text succeeds without a write.
std::error_code write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Makes the rename itself durable. A folder that cannot be flushed does not
// make the write fail: the new content is complete in the file already.
void flush_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

// The name mkostemp gives a write's temporary file: hidden, the file's name,
// then six random letters and digits.
std::string temporary_template(const std::filesystem::path& path) { return "." + path.filename().string() + ".XXXXXX"; }

// For settings.json the pattern has 21 characters, of which the first 15, ".settings.json.", must
// match exactly and the last 6 must be letters or digits. The length is compared first, which
// keeps the later positions within the name.
bool is_temporary_of(const std::string& name, const std::string& pattern) {
  constexpr std::size_t kRandomPart = 6;
  const std::size_t stem = pattern.size() - kRandomPart;
  return name.size() == pattern.size() && name.compare(0, stem, pattern, 0, stem) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem), name.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Takes over the descriptor that holds the flock, and keeps the lock for as long as the object
// lives.
class AdvisoryLock final : public FileLock {
 public:
  explicit AdvisoryLock(int fd) : fd_(fd) {}
  ~AdvisoryLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> PosixFileSystem::lock_for_writing(const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  constexpr auto kLongestWait = 1s;
  constexpr auto kRetryEvery = 10ms;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const std::filesystem::path lock_file = path.parent_path() / ("." + path.filename().string() + ".lock");
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Failure{last_error().message()};
  const auto give_up = std::chrono::steady_clock::now() + kLongestWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code error = last_error();
    if (error.value() != EWOULDBLOCK && error.value() != EINTR) {
      ::close(fd);
      return Failure{error.message()};
    }
    if (std::chrono::steady_clock::now() >= give_up) {
      ::close(fd);
      return Failure{std::string(kLockHeldElsewhere)};
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
  return std::unique_ptr<FileLock>(std::make_unique<AdvisoryLock>(fd));
}

void PosixFileSystem::remove_stale_temporaries(const std::filesystem::path& path) {
  constexpr std::time_t kStaleAfterSeconds = 60;
  const std::filesystem::path folder = path.parent_path();
  const std::string pattern = temporary_template(path);
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (!is_temporary_of(entry->path().filename().string(), pattern)) continue;
    struct stat info = {};
    // Only regular files of our own: never through a link.
    if (::lstat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    if (std::time(nullptr) - info.st_mtime < kStaleAfterSeconds) continue;
    ::unlink(entry->path().c_str());
  }
}

// An empty file answers an empty string, which differs from the empty optional of a missing one.
Result<std::optional<std::string>> PosixFileSystem::read_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    // A file in the place of a folder on its path leaves no room for it either.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return Failure{last_error().message()};
  }
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    // A folder can be opened for reading, so it is this call that fails for one.
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return std::optional<std::string>(std::move(content));
    if (got < 0) {
      if (errno == EINTR) continue;
      return Failure{last_error().message()};
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<void> PosixFileSystem::write_file_atomically(const std::filesystem::path& named, std::string_view text) {
  // A link at the file's name (into a dotfiles folder, say) is written
  // through: the file it leads to is replaced, and the link stays.
  std::filesystem::path path = named;
  std::error_code error;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return Failure{error.message()};
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  const std::filesystem::path folder = path.parent_path();
  std::filesystem::create_directories(folder, error);
  if (error) return Failure{error.message()};

  // A file made read-only stays so: the write fails rather than replace it.
  // Otherwise the new file keeps the old one's permissions.
  struct stat existing = {};
  const bool exists = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (exists && (existing.st_mode & S_IWUSR) == 0)
    return Failure{std::error_code(EACCES, std::system_category()).message()};

  // Hidden, in the same folder so that the rename stays on one file system.
  std::string temporary = (folder / temporary_template(path)).string();
  FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return Failure{last_error().message()};
  if (exists) ::fchmod(fd.get(), existing.st_mode & 0777);

  error = write_all(fd.get(), text);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (const std::error_code closed = fd.close(); !error) error = closed;
  if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) error = last_error();
  if (error) {
    ::unlink(temporary.c_str());
    return Failure{error.message()};
  }
  flush_folder(folder);
  return {};
}

Result<void> PosixFileSystem::create_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Failure{error.message()};
  // O_EXCL refuses a name that exists, even as a dangling link, so the unlink below can only meet
  // a file made here. Unlike a replacing write, the text is written under its final name.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return Failure{last_error().message()};
  error = write_all(fd.get(), text);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (const std::error_code closed = fd.close(); !error) error = closed;
  if (error) {
    // Only what this call created.
    ::unlink(path.c_str());
    return Failure{error.message()};
  }
  flush_folder(path.parent_path());
  return {};
}

}  // namespace nuvra
