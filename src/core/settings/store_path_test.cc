#include "core/settings/store_path.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

const std::filesystem::path kFolder = "/home/u/.local/share/com.nuvraos.tasks";

TEST(StorePath, AcceptsFilesInsideTheDataFolder) {
  struct Case {
    std::string_view name;
    std::filesystem::path file;
  };
  const Case cases[] = {
      {"settings.json", kFolder / "settings.json"},
      {"./settings.json", kFolder / "settings.json"},
      {"profiles/work.json", kFolder / "profiles/work.json"},
      {"profiles//work.json", kFolder / "profiles/work.json"},
      // Spelled as UTF-8 explicitly: a narrow path is in the ANSI code page on Windows.
      {"réglages.json", kFolder / std::filesystem::path(u8"réglages.json")},
      {"..hidden.json", kFolder / "..hidden.json"},
  };
  for (const auto& c : cases) {
    const StorePath resolved = resolve_store_path(kFolder, c.name);
    ASSERT_TRUE(resolved.file) << c.name << ": " << resolved.refusal;
    EXPECT_EQ(*resolved.file, c.file) << c.name;
  }
}

TEST(StorePath, RefusesNamesThatLeaveTheDataFolderOrNameNoFile) {
  struct Case {
    std::string_view name;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"/etc/passwd",
       "store path must be relative to the application data folder: \"/etc/passwd\""},
      {"/", "store path must be relative to the application data folder: \"/\""},
      {"../settings.json",
       "store path must stay inside the application data folder: \"../settings.json\""},
      {"a/../../x.json",
       "store path must stay inside the application data folder: \"a/../../x.json\""},
      {"a/../x.json", "store path must stay inside the application data folder: \"a/../x.json\""},
      {"..", "store path must stay inside the application data folder: \"..\""},
      {"", "store path must not be empty: \"\""},
      {".", "store path must name a file: \".\""},
      {"profiles/", "store path must name a file: \"profiles/\""},
  };
  for (const auto& c : cases) {
    const StorePath resolved = resolve_store_path(kFolder, c.name);
    EXPECT_FALSE(resolved.file) << c.name;
    EXPECT_EQ(resolved.refusal, c.refusal);
  }
  EXPECT_FALSE(resolve_store_path(kFolder, std::string_view("a\0/etc/passwd", 13)).file);
}

}  // namespace
}  // namespace nuvra
