#include "platform/win32/win32_file_system.h"

#include <windows.h>

#include "core/platform/secure_random.h"

namespace nuvra {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // A failed close must be reported: the data may not have been written.
  std::error_code close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) ? std::error_code() : last_error();
  }

 private:
  HANDLE handle_;
};

std::error_code write_all(HANDLE file, std::string_view text) {
  while (!text.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(file, text.data(), chunk, &written, nullptr)) return last_error();
    text.remove_prefix(written);
  }
  return {};
}

constexpr size_t kRandomHexDigits = 12;

// An indexer or a virus scanner holds a file open for a moment without
// letting it be replaced: such a refusal is tried again for about half a second.
constexpr int kMoveAttempts = 10;
constexpr DWORD kMoveRetryMs = 50;

// Moves `from` over `to`; the system's error code of the last try otherwise.
DWORD move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    const bool held_open = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    if (!held_open || attempt == kMoveAttempts) return error;
    Sleep(kMoveRetryMs);
  }
}

// Hidden, the file's name, then random hex digits.
std::wstring temporary_prefix(const std::filesystem::path& path) { return L"." + path.filename().wstring() + L"."; }

bool is_temporary_of(const std::wstring& name, const std::wstring& prefix) {
  return name.size() == prefix.size() + kRandomHexDigits && name.starts_with(prefix) &&
         name.find_first_not_of(L"0123456789abcdef", prefix.size()) == std::wstring::npos;
}

// Held while the handle is open. Unlocked before the handle closes: Windows
// releases the lock of a closed handle only when it gets round to it, and the
// next writer must not wait for that. A killed process's lock goes with it.
class RangeLock final : public FileLock {
 public:
  explicit RangeLock(HANDLE file) : file_(file) {}
  ~RangeLock() override {
    OVERLAPPED whole_file{};
    UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &whole_file);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> Win32FileSystem::lock_for_writing(const std::filesystem::path& path) {
  constexpr DWORD kLongestWaitMs = 1000;
  constexpr DWORD kRetryEveryMs = 10;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const std::filesystem::path lock_file = path.parent_path() / (L"." + path.filename().wstring() + L".lock");
  const HANDLE file = CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failure{last_error().message()};
  const ULONGLONG give_up = GetTickCount64() + kLongestWaitMs;
  for (;;) {
    OVERLAPPED whole_file{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file)) {
      return std::unique_ptr<FileLock>(std::make_unique<RangeLock>(file));
    }
    const std::error_code error = last_error();
    if (error.value() != ERROR_LOCK_VIOLATION) {
      CloseHandle(file);
      return Failure{error.message()};
    }
    if (GetTickCount64() >= give_up) {
      CloseHandle(file);
      return Failure{std::string(kLockHeldElsewhere)};
    }
    Sleep(kRetryEveryMs);
  }
}

void Win32FileSystem::remove_stale_temporaries(const std::filesystem::path& path) {
  constexpr ULONGLONG kStaleAfter = 60ULL * 10'000'000;  // in the 100 ns units of FILETIME
  const std::wstring prefix = temporary_prefix(path);
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((path.parent_path() / (prefix + L"*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const ULONGLONG now = ULARGE_INTEGER{{now_time.dwLowDateTime, now_time.dwHighDateTime}}.QuadPart;
  do {
    // Only plain files: never a folder or a link someone put there.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (!is_temporary_of(found.cFileName, prefix)) continue;
    const ULONGLONG written =
        ULARGE_INTEGER{{found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime}}.QuadPart;
    // One dated in the future (a clock set back since) is not known to be old.
    if (written > now || now - written < kStaleAfter) continue;
    DeleteFileW((path.parent_path() / found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

Result<std::optional<std::string>> Win32FileSystem::read_file(const std::filesystem::path& path) {
  // Others may read, replace or delete it meanwhile: the replace of a
  // concurrent write must never fail because of this read.
  // Another program that opened it without sharing (an editor saving it, a
  // scanner) is waited for as a replace waits for one.
  HANDLE opened = INVALID_HANDLE_VALUE;
  for (int attempt = 1;; ++attempt) {
    opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt == kMoveAttempts) break;
    Sleep(kMoveRetryMs);
  }
  FileHandle file(opened);
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return Failure{std::error_code(static_cast<int>(error), std::system_category()).message()};
  }
  std::string content;
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return Failure{last_error().message()};
    if (got == 0) return std::optional<std::string>(std::move(content));
    content.append(buffer, got);
  }
}

Result<void> Win32FileSystem::write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path folder = path.parent_path();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return Failure{error.message()};

  // Hidden, in the same folder so that the move stays on one volume; a random
  // name, so that two writers never share one.
  const std::filesystem::path temporary =
      folder / (temporary_prefix(path) + std::filesystem::path(secure_random_hex(kRandomHexDigits / 2)).wstring());
  FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY, nullptr));
  if (!file.valid()) return Failure{last_error().message()};

  error = write_all(file.get(), text);
  if (!error && !FlushFileBuffers(file.get())) error = last_error();
  if (const std::error_code closed = file.close(); !error) error = closed;
  // The replaced file keeps the hidden attribute otherwise.
  if (!error && !SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL)) error = last_error();
  if (!error) {
    if (const DWORD moved = move_over(temporary, path); moved != ERROR_SUCCESS) {
      error = std::error_code(static_cast<int>(moved), std::system_category());
    }
  }
  if (!error) return {};
  DeleteFileW(temporary.c_str());
  return Failure{error.message()};
}

Result<void> Win32FileSystem::create_file(const std::filesystem::path& path, std::string_view text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Failure{error.message()};
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Failure{last_error().message()};
  error = write_all(file.get(), text);
  if (!error && !FlushFileBuffers(file.get())) error = last_error();
  if (const std::error_code closed = file.close(); !error) error = closed;
  if (error) {
    // Only what this call created.
    DeleteFileW(path.c_str());
    return Failure{error.message()};
  }
  return {};
}

}  // namespace nuvra
