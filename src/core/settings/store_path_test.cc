/*
 * Checks how resolve_store_path turns a store name into a path under a data folder, or into an
 * exact refusal text. The first two tests run tables of names against a shared fake folder. The
 * last one builds real folders and links in a scratch directory, because following links depends
 * on what is on disk, and it skips itself where links cannot be made.
 */
#include "core/settings/store_path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/test_support/settings_fakes.h"

namespace nuvra {
namespace {

// The resolver returns paths below the weakly canonical form of this folder, while the tables
// expect paths built on it as it stands, so its spelling must already be canonical.
const std::filesystem::path kFolder = test_support::fake_data_folder();

TEST(StorePath, AcceptsFilesInsideTheDataFolder) {
  struct Case {
    std::string_view name;
    std::filesystem::path file;
  };
  // "..hidden.json" passes because ".." is compared with whole path components, not with the start
  // of a name.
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
    const Result<std::filesystem::path> resolved = resolve_store_path(kFolder, c.name);
    ASSERT_TRUE(resolved) << c.name << ": " << resolved.error();
    EXPECT_EQ(*resolved, c.file) << c.name;
  }
}

TEST(StorePath, RefusesNamesThatLeaveTheDataFolderOrNameNoFile) {
  struct Case {
    std::string_view name;
    std::string_view refusal;
  };
  // The order of the checks decides the text: "/" also names no file but is refused as absolute
  // first, and "a/../x.json" is refused although it would normalise to "x.json" inside the folder.
  const Case cases[] = {
      {"/etc/passwd", "store path must be relative to the application data folder: \"/etc/passwd\""},
      {"/", "store path must be relative to the application data folder: \"/\""},
      {"../settings.json", "store path must stay inside the application data folder: \"../settings.json\""},
      {"a/../../x.json", "store path must stay inside the application data folder: \"a/../../x.json\""},
      {"a/../x.json", "store path must stay inside the application data folder: \"a/../x.json\""},
      {"..", "store path must stay inside the application data folder: \"..\""},
      {"", "store path must not be empty: \"\""},
      {".", "store path must name a file: \".\""},
      {"profiles/", "store path must name a file: \"profiles/\""},
  };
  for (const auto& c : cases) {
    const Result<std::filesystem::path> resolved = resolve_store_path(kFolder, c.name);
    ASSERT_FALSE(resolved) << c.name;
    EXPECT_EQ(resolved.error(), c.refusal);
  }
  // The length is given because a view built from the bare literal would end at the NUL and leave
  // "a", which is an acceptable name.
  EXPECT_FALSE(resolve_store_path(kFolder, std::string_view("a\0/etc/passwd", 13)));
}

// Links already in the data folder are followed: one that leads out of it
// refuses the name, one that stays inside names the file it leads to.
TEST(StorePath, LinksAreResolvedBeforeTheFolderIsChecked) {
  namespace fs = std::filesystem;
  const fs::path scratch = fs::temp_directory_path() / ("store-path-" + std::to_string(std::random_device()()));
  const fs::path folder = scratch / "com.nuvraos.tasks";
  const fs::path outside = scratch / "outside";
  fs::create_directories(folder / "profiles");
  fs::create_directories(outside);
  std::error_code unsupported;
  // A call that succeeds clears the error code, so each further link is tried only while none has
  // failed; otherwise a later success would hide the failure.
  fs::create_directory_symlink(outside, folder / "link", unsupported);
  // x.json is never created, so this link dangles and reaches the resolver's read_symlink step;
  // without that step it would pass for a new file inside the folder.
  if (!unsupported) fs::create_symlink(outside / "x.json", folder / "file-link.json", unsupported);
  if (!unsupported) fs::create_directory_symlink(folder / "profiles", folder / "inner", unsupported);
  if (unsupported) {
    fs::remove_all(scratch);
    GTEST_SKIP() << "this system makes no links here: " << unsupported.message();
  }

  // "link/new/x.json" has only its first part on disk: that resolves to the outside folder, the
  // rest is appended, and the result relative to the data folder begins with "..".
  for (std::string_view name : {"link/x.json", "link/new/x.json", "file-link.json"}) {
    const Result<std::filesystem::path> resolved = resolve_store_path(folder, name);
    ASSERT_FALSE(resolved) << name;
    EXPECT_EQ(resolved.error(),
              "store path must stay inside the application data folder: \"" + std::string(name) + "\"");
  }
  const Result<std::filesystem::path> inner = resolve_store_path(folder, "inner/work.json");
  ASSERT_TRUE(inner) << inner.error();
  // The folder is made canonical here because the temporary directory may itself be reached
  // through a link.
  EXPECT_EQ(*inner, fs::canonical(folder) / "profiles" / "work.json");

  // The user's own link at the settings file's name is followed wherever it
  // leads, also to a file not there yet; the same name through a linked
  // folder is still refused.
  fs::create_symlink(outside / "dotfiles-settings.json", folder / "settings.json");
  const Result<std::filesystem::path> settings = resolve_store_path(folder, "settings.json");
  ASSERT_TRUE(settings) << settings.error();
  // The expected path is the link itself, not its target.
  EXPECT_EQ(*settings, fs::canonical(folder) / "settings.json");
  // The exception compares the whole normalised name with "settings.json", so this two-part name
  // gets the ordinary check.
  EXPECT_FALSE(resolve_store_path(folder, "link/settings.json"));
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace nuvra
