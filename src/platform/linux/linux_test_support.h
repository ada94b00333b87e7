// Shared by the Linux platform tests: which keyring the private test session
// offers, and a scratch folder removed after each test.
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace nuvra::test_support {

// "unlocked" or "none", as tests/private-session/run sets it.
inline std::string_view test_keyring() {
  const char* value = std::getenv("NUVRA_TEST_KEYRING");
  return value ? value : "";
}

#define NUVRA_REQUIRE_KEYRING(kind)                    \
  if (::nuvra::test_support::test_keyring() != (kind)) \
  GTEST_SKIP() << "needs tests/private-session/run with keyring \"" << (kind) << "\""

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvra-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The user the tests run as when they are run as root: "nobody", for whom
// the permissions of a file mean what they say.
inline constexpr uid_t kUnprivilegedId = 65534;

// Makes `file` one the user cannot read, as a root-owned 0600 file left by
// a run under sudo is, in a folder that stays the user's own. As root, the
// user is `kUnprivilegedId` (see `as_the_user`).
inline void make_unreadable_for_the_user(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  if (::geteuid() == 0) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(file.parent_path(), fs::perms::all);
  } else {
    fs::permissions(file, fs::perms::none);
  }
}

// Runs `check` in a child process as a normal user (`kUnprivilegedId` when
// the tests run as root) and answers what it answered. The child starts no
// thread of the parent's: `check` makes all it needs itself.
inline bool as_the_user(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0)) {
      ::_exit(2);
    }
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace nuvra::test_support
