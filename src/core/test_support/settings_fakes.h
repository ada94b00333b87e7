// Fakes for the settings store's surroundings: a timer moved by hand, files
// in memory that record every write, and a protector with a pretend keyring.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/app_data_folder.h"
#include "core/platform/file_system.h"
#include "core/platform/secret_protector.h"
#include "core/platform/timer.h"

namespace nuvra::test_support {

using std::chrono::milliseconds;

class FakeTimer final : public Timer {
 public:
  TaskId schedule(milliseconds delay, std::function<void()> task) override {
    const TaskId id = next_id_++;
    tasks_.emplace(id, Entry{now_ + delay, std::move(task)});
    return id;
  }
  void cancel(TaskId id) override { tasks_.erase(id); }

  // Moves time forward, running each task at its due time, earliest first.
  void advance(milliseconds by) {
    const milliseconds until = now_ + by;
    for (;;) {
      auto next = tasks_.end();
      for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (it->second.due <= until && (next == tasks_.end() || it->second.due < next->second.due)) next = it;
      }
      if (next == tasks_.end()) break;
      now_ = next->second.due;
      auto task = std::move(next->second.task);
      tasks_.erase(next);
      task();
    }
    now_ = until;
  }

  milliseconds now() const { return now_; }
  std::size_t pending() const { return tasks_.size(); }

 private:
  struct Entry {
    milliseconds due;
    std::function<void()> task;
  };
  std::map<TaskId, Entry> tasks_;
  TaskId next_id_ = 1;
  milliseconds now_{0};
};

class MemoryFileSystem final : public FileSystem {
 public:
  struct Write {
    std::filesystem::path path;
    std::string text;
    milliseconds at;
  };

  explicit MemoryFileSystem(const FakeTimer& clock) : clock_(clock) {}

  Result<std::optional<std::string>> read_file(const std::filesystem::path& path) override {
    ++reads;
    if (while_reading) while_reading();
    if (const auto failing = read_failures.find(path); failing != read_failures.end()) return Failure{failing->second};
    const auto found = files.find(path);
    if (found == files.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }

  Result<std::unique_ptr<FileLock>> lock_for_writing(const std::filesystem::path& /*path*/) override {
    if (lock_failure) return Failure{*lock_failure};
    return std::make_unique<FileLock>();
  }

  Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view text) override {
    if (failure) return Failure{*failure};
    if (replace_failure) return Failure{*replace_failure};
    files[path] = std::string(text);
    writes.push_back({path, std::string(text), clock_.now()});
    return {};
  }

  Result<void> create_file(const std::filesystem::path& path, std::string_view text) override {
    if (failure) return Failure{*failure};
    if (files.contains(path)) return Failure{"File exists"};
    files[path] = std::string(text);
    writes.push_back({path, std::string(text), clock_.now()});
    return {};
  }

  std::vector<std::string> file_names(const std::filesystem::path& folder) override {
    std::vector<std::string> names;
    for (const auto& [path, text] : files) {
      if (path.parent_path() == folder) names.push_back(path.filename().string());
    }
    return names;
  }

  void remove_file(const std::filesystem::path& path) override { files.erase(path); }

  std::map<std::filesystem::path, std::string> files;
  std::vector<Write> writes;
  int reads = 0;
  // The error text every write fails with while set.
  std::optional<std::string> failure;
  // The error text reading a file fails with, by file.
  std::map<std::filesystem::path, std::string> read_failures;
  // Run inside every read, as a slow disk keeps a reader waiting.
  std::function<void()> while_reading;
  // The error text replacing a file (but not making a new one) fails with
  // while set.
  std::optional<std::string> replace_failure;
  // The error text taking the file's lock fails with while set.
  std::optional<std::string> lock_failure;

 private:
  const FakeTimer& clock_;
};

// A pretend keyring, shaped like the Linux one: each protection answers a
// sealed value of its own, "sealed-<n>", that the file holds by itself (kept
// here with its secret as the key would open it). Values of any other form
// are an earlier version's items, found by their value, which the file
// refers to.
class FakeProtector final : public SecretProtector {
 public:
  Result<std::string> protect(std::string_view secret, std::string_view /*owner*/) override {
    ++protect_calls;
    if (!available) return Failure{"no keyring is running"};
    std::string sealed = "sealed-" + std::to_string(next_item_++);
    items[sealed] = std::string(secret);
    return sealed;
  }

  Unprotected unprotect(std::string_view sealed, std::string_view /*owner*/) override {
    ++unprotect_calls;
    if (!available) return {.secret = std::nullopt, .unavailable_now = true};
    const auto found = items.find(std::string(sealed));
    if (found == items.end()) return {};
    return {found->second};
  }

  void discard(std::string_view sealed, std::string_view /*owner*/, std::string_view kept) override {
    if (sealed == kept || stopped || !outdated(sealed)) return;
    discarded.emplace_back(sealed);
    items.erase(std::string(sealed));
  }

  bool outdated(std::string_view sealed) const override { return !sealed.starts_with("sealed-"); }

  std::string advice() const override { return "Start a keyring."; }

  // Later calls fail at once, as the real ones do.
  void stop_waiting() override { stopped = true; }

  // Secrets by their sealed value.
  std::map<std::string, std::string> items;
  std::vector<std::string> discarded;
  bool available = true;
  std::atomic<bool> stopped = false;
  int protect_calls = 0;
  int unprotect_calls = 0;

 private:
  int next_item_ = 1;
};

class FixedDataFolder final : public AppDataFolder {
 public:
  std::optional<std::filesystem::path> locate() const override { return folder; }
  std::optional<std::filesystem::path> folder;
};

// An application data folder for fakes: absolute as this system spells a
// path (with the current drive on Windows), and not on the disk.
inline std::filesystem::path fake_data_folder() {
  return std::filesystem::current_path().root_path() / "home" / "u" / ".local" / "share" / "com.nuvraos.tasks";
}

}  // namespace nuvra::test_support
