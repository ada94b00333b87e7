// Where the program finds its folders on Windows, and the identity its
// notifications are filed under.
#include <windows.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <fstream>

#include "platform/win32/executable_folder.h"
#include "platform/win32/known_folder.h"
#include "platform/win32/notification_identity.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_test_support.h"

namespace nuvra {
namespace {

// The shell's own answer, to compare with. Flag 0 has the shell verify that the folder exists,
// which locate does not ask for.
std::filesystem::path shell_folder(const KNOWNFOLDERID& id) {
  wchar_t* folder = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(id, 0, nullptr, &folder), S_OK);
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

TEST(KnownAppDataFolder, RoamingForSettingsLocalForTheWebProfile) {
  const struct {
    KnownDataFolder which;
    const KNOWNFOLDERID& id;
  } cases[] = {
      {KnownDataFolder::roaming, FOLDERID_RoamingAppData},
      {KnownDataFolder::local, FOLDERID_LocalAppData},
  };
  for (const auto& c : cases) {
    const std::optional<std::filesystem::path> folder = KnownAppDataFolder(c.which).locate();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, shell_folder(c.id) / L"com.nuvraos.tasks");
  }
  // Both paths end in the same identifier, so only the parent folders can differ.
  EXPECT_NE(KnownAppDataFolder(KnownDataFolder::roaming).locate(), KnownAppDataFolder(KnownDataFolder::local).locate());
}

TEST(ExecutableFolder, IsTheFinalPathInStoredCaseWithoutPrefixOrSeparator) {
  const Result<std::string> folder = find_executable_folder();
  ASSERT_TRUE(folder) << folder.error();
  const std::wstring expected = std::filesystem::path(test_support::own_program()).parent_path().wstring();
  // A comparison of plain text, not of files, so a name in another letter case fails.
  EXPECT_EQ(to_wide(*folder), expected);
  EXPECT_FALSE(folder->starts_with("\\\\?\\"));
  EXPECT_NE(folder->back(), '\\');
}

// Copies this program into `folder` and asks the copy for its identity.
std::string identity_of_copy_in(const std::filesystem::path& folder) {
  // The identity depends on where the executable lies, so a real copy has to run from the folder:
  // it is started with a filter for the probe test and told through an environment variable where
  // to write its answer.
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = folder / L"identity-probe.exe";
  // FALSE lets the copy replace one already there, as when two rows of the table lead to the same
  // folder.
  EXPECT_TRUE(CopyFileW(test_support::own_program().c_str(), copy.c_str(), FALSE));
  const std::filesystem::path answer = folder / L"identity.txt";
  const HANDLE probe =
      test_support::start_test_process(copy.wstring(), L"IdentityProbe.*", L"NUVRA_TEST_IDENTITY_TO", answer.wstring());
  EXPECT_TRUE(probe);
  // The answer is complete only once the probe has ended.
  WaitForSingleObject(probe, INFINITE);
  CloseHandle(probe);
  std::ifstream in(answer, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The child's half of identity_of_copy_in, run inside the copied program. In an ordinary run the
// variable is unset and the test skips itself.
TEST(IdentityProbe, WritesItsIdentity) {
  wchar_t answer[MAX_PATH];
  if (!GetEnvironmentVariableW(L"NUVRA_TEST_IDENTITY_TO", answer, MAX_PATH))
    GTEST_SKIP() << "started by another test only";
  // A failed lookup becomes an empty folder and so yields com.nuvraos.tasks, which the rows
  // expecting the development identity would show.
  std::ofstream(answer, std::ios::binary) << notification_identity(find_executable_folder().value_or(""));
}

TEST(NotificationIdentity, FollowsTheFolderTheProgramRunsFrom) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / L"nuvra-identity";
  const std::string development(kDevelopmentNotificationIdentity);
  // The order of the rows matters. The first creates a\build\release, so the third finds that
  // folder under its lower-case name and still gets the development identity. Under b nothing
  // exists yet, so Build\Release is stored as written and does not match.
  const struct {
    const wchar_t* folder;
    std::string identity;
  } cases[] = {
      {L"a\\build\\release", development},
      {L"a\\build\\debug", development},
      // The same folder named in other letters: the case stored on disk counts.
      {L"a\\BUILD\\RELEASE", development},
      {L"b\\Build\\Release", "com.nuvraos.tasks"},
      {L"Programs\\Nuvra OS Tasks", "com.nuvraos.tasks"},
      {L"build-windows\\dist", "com.nuvraos.tasks"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identity_of_copy_in(root / c.folder), c.identity) << to_utf8(c.folder);
  }
  // Removed so that the next run creates the folders anew, in the letter case given by the table.
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace nuvra
