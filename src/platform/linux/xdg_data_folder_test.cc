/*
 * Checks the choice of folder with a table of plain values, then once through the real
 * environment. The second test sets no variable: it runs where XDG_DATA_HOME already holds an
 * absolute path and is skipped elsewhere.
 */
#include "platform/linux/xdg_data_folder.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

TEST(XdgDataFolder, FollowsTheBaseDirectoryRules) {
  using Value = std::optional<std::string_view>;
  struct Case {
    Value data_home;
    Value home;
    std::optional<std::filesystem::path> folder;
  };
  // An empty or relative XDG_DATA_HOME gives way to the home folder, just as an unset one does.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/com.nuvraos.tasks"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.nuvraos.tasks"},
      {"", "/home/u", "/home/u/.local/share/com.nuvraos.tasks"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.nuvraos.tasks"},
      {"/x/data", std::nullopt, "/x/data/com.nuvraos.tasks"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also/relative", std::nullopt},
  };
  for (const auto& c : cases) {
    // Two empty optionals compare equal, so rows without a folder need no branch.
    EXPECT_EQ(xdg_app_data_folder(c.data_home, c.home), c.folder)
        << c.data_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST(XdgDataFolder, ReadsTheEnvironment) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (!data_home || data_home[0] != '/') GTEST_SKIP() << "XDG_DATA_HOME is not an absolute folder";
  EXPECT_EQ(XdgDataFolder().locate(), std::filesystem::path(data_home) / "com.nuvraos.tasks");
}

}  // namespace
}  // namespace nuvra
