#include "platform/win32/win32_file_system.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/platform/secure_random.h"
#include "core/test_support/failure_text.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test_support::read_answer;

// A duplicate of the handle this process already holds on `file`, found
// among its handle values by the file's identity; null when there is none.
HANDLE duplicate_handle_on(const fs::path& file) {
  const HANDLE probe = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION wanted{};
  GetFileInformationByHandle(probe, &wanted);
  HANDLE duplicate = nullptr;
  for (uintptr_t value = 4; value < 0x10000 && !duplicate; value += 4) {
    const HANDLE candidate = reinterpret_cast<HANDLE>(value);
    BY_HANDLE_FILE_INFORMATION found{};
    if (candidate == probe || GetFileType(candidate) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(candidate, &found)) {
      continue;
    }
    if (found.dwVolumeSerialNumber == wanted.dwVolumeSerialNumber && found.nFileIndexHigh == wanted.nFileIndexHigh &&
        found.nFileIndexLow == wanted.nFileIndexLow) {
      DuplicateHandle(GetCurrentProcess(), candidate, GetCurrentProcess(), &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
  }
  CloseHandle(probe);
  return duplicate;
}

// A fresh folder whose name needs more than the ANSI code page.
class Win32FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the name is made here. The folder itself appears with the first write, or where a test
    // creates it.
    folder_ = fs::temp_directory_path() / (L"nuvra-Ünïcødé-日本-" + to_wide(secure_random_hex(4)));
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Hidden files are listed too, so a leftover temporary raises the count.
  size_t files_in(const fs::path& folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  fs::path folder_;
  Win32FileSystem files_;
};

TEST_F(Win32FileSystemTest, WriteCreatesMissingFoldersAndReplacesTheWholeFile) {
  const fs::path file = folder_ / L"réglages" / L"settings.json";
  ASSERT_TRUE(files_.write_file_atomically(file, std::string(100000, 'x')));
  // 14 bytes after 100000: writing over the old file in place would leave its tail behind.
  ASSERT_TRUE(files_.write_file_atomically(file, "{\"short\":true}"));
  EXPECT_EQ(read_answer(files_.read_file(file)), "{\"short\":true}");
  // No temporary file is left beside it, and the file is not hidden.
  EXPECT_EQ(files_in(file.parent_path()), 1u);
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(Win32FileSystemTest, FailedWriteAnswersTheSystemErrorAndLeavesTheOldContent) {
  const fs::path file = folder_ / L"settings.json";
  ASSERT_TRUE(files_.write_file_atomically(file, "old"));
  // A file that is open without sharing cannot be replaced.
  const HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The holder stays open throughout, so all ten tries are refused, with nine pauses of 50 ms
  // between them, and this call takes about half a second.
  const Result<void> written = files_.write_file_atomically(file, "new");
  CloseHandle(holder);
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().empty());
  EXPECT_EQ(read_answer(files_.read_file(file)), "old");
  // The failed write has deleted its own temporary.
  EXPECT_EQ(files_in(folder_), 1u);
}

// A scanner that reads the file for a moment costs no write.
TEST_F(Win32FileSystemTest, WriteWaitsOutAFileHeldOpenForAMoment) {
  const fs::path file = folder_ / L"settings.json";
  ASSERT_TRUE(files_.write_file_atomically(file, "old"));
  // Sharing for reading alone still refuses the replace, which needs delete sharing.
  const HANDLE holder = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread scanner([holder] {
    // 150 ms is well inside the roughly 450 ms of retries, so a try around the fourth or fifth
    // gets through.
    Sleep(150);
    CloseHandle(holder);
  });
  const Result<void> written = files_.write_file_atomically(file, "new");
  // Joined before the assertion: a failing ASSERT returns at once, and destroying a thread that is
  // still joinable ends the program.
  scanner.join();
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(read_answer(files_.read_file(file)), "new");
  EXPECT_EQ(files_in(folder_), 1u);
}

// A file another program holds open without sharing for a moment (an editor
// saving it, a scanner) is read once it lets go, and never read as missing;
// one held for good fails the read with words.
TEST_F(Win32FileSystemTest, ReadWaitsOutAFileHeldOpenForAMoment) {
  const fs::path file = folder_ / L"settings.json";
  ASSERT_TRUE(files_.write_file_atomically(file, "{\"kept\":true}"));
  const auto hold = [&] { return CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr); };
  const HANDLE briefly = hold();
  ASSERT_NE(briefly, INVALID_HANDLE_VALUE);
  std::thread scanner([briefly] {
    Sleep(150);
    CloseHandle(briefly);
  });
  const std::string read = *read_answer(files_.read_file(file));
  scanner.join();
  EXPECT_EQ(read, "{\"kept\":true}");

  const HANDLE for_good = hold();
  ASSERT_NE(for_good, INVALID_HANDLE_VALUE);
  const Result<std::optional<std::string>> refused = files_.read_file(file);
  CloseHandle(for_good);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

TEST_F(Win32FileSystemTest, ReadAnswersNothingOnlyForAMissingFile) {
  // A missing file and a missing folder are different system errors, and both must read as
  // nothing.
  EXPECT_EQ(read_answer(files_.read_file(folder_ / L"missing.json")), std::nullopt);
  EXPECT_EQ(read_answer(files_.read_file(folder_ / L"missing" / L"settings.json")), std::nullopt);
  fs::create_directories(folder_);
  // A folder in its place is there, and is never taken for a missing file.
  EXPECT_FALSE(files_.read_file(folder_));
}

TEST_F(Win32FileSystemTest, RemovesOnlyItsOwnTemporariesOnceStale) {
  const fs::path file = folder_ / L"settings.json";
  ASSERT_TRUE(files_.write_file_atomically(file, "{}"));
  enum Age { kNew, kStale, kFuture };
  auto make = [&](const wchar_t* name, Age age) {
    const fs::path path = folder_ / name;
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << to_utf8(name);
    if (age == kStale) {
      const FILETIME long_ago{0, 0x01d00000};  // in 2014
      SetFileTime(handle, nullptr, nullptr, &long_ago);
    } else if (age == kFuture) {
      const FILETIME far_ahead{0, 0x02400000};  // in 2093: a clock set back since
      SetFileTime(handle, nullptr, nullptr, &far_ahead);
    }
    CloseHandle(handle);
    return path;
  };
  const struct {
    const wchar_t* name;
    Age age;
    bool removed;
  } cases[] = {
      {L".settings.json.0123456789ab", kStale, true},
      {L".settings.json.ba9876543210", kNew, false},     // possibly a write under way
      {L".settings.json.fedcba987654", kFuture, false},  // not known to be old
      {L".settings.json.0123456789", kStale, false},     // not the length a write uses
      {L".settings.json.ABCDEF012345", kStale, false},   // not the digits a write uses
      {L".other.json.0123456789ab", kStale, false},
      {L"settings.json.0123456789ab", kStale, false},
  };
  for (const auto& c : cases) make(c.name, c.age);
  files_.remove_stale_temporaries(file);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(folder_ / c.name), !c.removed) << to_utf8(c.name);
  EXPECT_EQ(read_answer(files_.read_file(file)), "{}");
}

TEST_F(Win32FileSystemTest, WriteLockKeepsOtherWritersOutUntilReleased) {
  const fs::path file = folder_ / L"data" / L"settings.json";
  auto other_is_kept_out = [&] {
    const HANDLE other =
        CreateFileW((file.parent_path() / L".settings.json.lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    OVERLAPPED whole_file{};
    const bool kept_out =
        other != INVALID_HANDLE_VALUE &&
        !LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole_file);
    CloseHandle(other);
    return kept_out;
  };
  {
    const auto lock = files_.lock_for_writing(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(other_is_kept_out()) << "a second writer would get in";
    const auto second = files_.lock_for_writing(file);
    ASSERT_FALSE(second) << "gives up instead of hanging";
    EXPECT_EQ(second.error(), kLockHeldElsewhere);
  }
  EXPECT_FALSE(other_is_kept_out());

  // Released while another handle of the same open file lives on (a child
  // that inherited it, a program that duplicated it): a lock that only went
  // with the last handle's close would still keep every writer out. How long
  // Windows itself takes to drop the lock of a closed handle cannot be shown
  // under Wine, which drops it at once.
  HANDLE duplicate = nullptr;
  {
    const auto lock = files_.lock_for_writing(file);
    ASSERT_TRUE(lock) << lock.error();
    duplicate = duplicate_handle_on(file.parent_path() / L".settings.json.lock");
    ASSERT_TRUE(duplicate) << "the lock's handle was not found";
  }
  const bool kept_out = other_is_kept_out();
  CloseHandle(duplicate);
  EXPECT_FALSE(kept_out) << "the released lock went only with the last handle";
}

// Started as a separate process by the next test, which kills it midway.
constexpr wchar_t kWriterVariable[] = L"NUVRA_TEST_WRITE_UNTIL_KILLED";
// Two versions of equal size, 4194304 bytes each, with different letters, so a cut or mixed file
// equals neither. They are written in pieces of 1 MiB, which gives a kill the chance to land
// between two pieces.
const std::string kFirst(4 << 20, 'a');
const std::string kSecond(4 << 20, 'b');

TEST(AtomicReplaceWriter, WritesUntilKilled) {
  wchar_t target[MAX_PATH];
  // The variable carries the path to write. In an ordinary run it is not set, the call returns 0
  // and the test is skipped.
  if (!GetEnvironmentVariableW(kWriterVariable, target, MAX_PATH)) GTEST_SKIP() << "started by another test only";
  Win32FileSystem files;
  // Even rounds write the first version, odd rounds the second, until the process is killed.
  for (unsigned round = 0;; ++round) files.write_file_atomically(target, round % 2 ? kSecond : kFirst);
}

TEST_F(Win32FileSystemTest, KilledWriterLeavesOneWholeVersion) {
  const fs::path file = folder_ / L"settings.json";
  ASSERT_TRUE(files_.write_file_atomically(file, kFirst));
  // Different delays let the kill fall at different points of the writing.
  for (DWORD delay : {150, 400, 900}) {
    const HANDLE writer = test_support::start_test_process(test_support::own_program(), L"AtomicReplaceWriter.*",
                                                           kWriterVariable, file.wstring());
    ASSERT_TRUE(writer);
    Sleep(delay);
    TerminateProcess(writer, 9);
    // TerminateProcess returns before the process is gone; the wait makes sure its handles are
    // closed before the file is read.
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    // The files are not counted here, since a killed writer can leave its temporary behind.
    const std::optional<std::string> content = read_answer(files_.read_file(file));
    ASSERT_TRUE(content);
    EXPECT_TRUE(*content == kFirst || *content == kSecond)
        << "after " << delay << " ms: " << content->size() << " bytes";
  }
}

}  // namespace
}  // namespace nuvra
