// Shared by the Linux platform tests: which keyring the private test session
// offers, and a scratch folder removed after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

}  // namespace nuvra::test_support
