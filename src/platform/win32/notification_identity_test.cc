/*
 * Checks the choice of identity on plain text and the remembering on a fake lookup. No executable
 * is moved or started, and since the separator is a parameter, paths of both styles are tried on
 * whichever system runs the tests.
 */
#include "platform/win32/notification_identity.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// Spelled out here, so that a change to either of the program's constants makes these tests fail.
constexpr std::string_view kInstalled = "com.nuvraos.tasks";
constexpr std::string_view kDevelopment =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

TEST(NotificationIdentity, DevelopmentOutputFoldersBorrowThePowerShellIdentity) {
  const struct {
    std::string_view folder;
    char separator;
    std::string_view identity;
  } cases[] = {
      {"/home/dev/nuvra/build/debug", '/', kDevelopment},
      {"/home/dev/nuvra/build/release", '/', kDevelopment},
      {R"(C:\Users\Dev\nuvra\build\debug)", '\\', kDevelopment},
      {R"(C:\Users\Dev\nuvra\build\release)", '\\', kDevelopment},
      // Installed and other folders.
      {R"(C:\Program Files\Nuvra OS Tasks)", '\\', kInstalled},
      {"/opt/nuvra-os-tasks/bin", '/', kInstalled},
      {"/home/dev/nuvra/build/relwithdebinfo", '/', kInstalled},
      {"/home/dev/nuvra/build/release/tools", '/', kInstalled},
      // The comparison is exact: other letter case or the other separator is
      // an installation folder.
      {"/home/dev/nuvra/Build/Release", '/', kInstalled},
      {"/home/dev/nuvra/build/DEBUG", '/', kInstalled},
      {R"(C:\Users\Dev\nuvra\Build\Debug)", '\\', kInstalled},
      {R"(C:\Users\Dev\nuvra\build/release)", '\\', kInstalled},
      {"/home/dev/nuvra/build/release", '\\', kInstalled},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_identity(c.folder, c.separator), c.identity) << c.folder;
  }
}

// Built with the platform's own separator, so a default fixed to the other one would give the
// installed identity here.
TEST(NotificationIdentity, UsesTheNativeSeparatorByDefault) {
  const std::string release_folder =
      std::string("nuvra") + kNativePathSeparator + "build" + kNativePathSeparator + "release";
  EXPECT_EQ(notification_identity(release_folder), kDevelopment);
}

TEST(ProgramIdentity, TakesTheFolderOnceAndTriesAgainOnlyWhileItCannot) {
  // ProgramIdentity passes no separator, so the folder has to use the native one to count as a
  // development folder.
  const std::string release_folder =
      std::string("nuvra") + kNativePathSeparator + "build" + kNativePathSeparator + "release";
  Result<std::string> folder = Failure{"No such file or directory"};
  int lookups = 0;
  // Captures folder by reference: assigning to it below changes what the next lookup answers.
  ProgramIdentity identity([&] {
    ++lookups;
    return folder;
  });

  const Result<std::string> not_found = identity.find();
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error(), "No such file or directory");

  folder = release_folder;
  EXPECT_EQ(identity.find().value_or(""), kDevelopment);
  // Moving the executable afterwards (an update) changes nothing.
  folder = Failure{"No such file or directory"};
  EXPECT_EQ(identity.find().value_or(""), kDevelopment);
  // Three calls but two lookups: the one that failed and the first that found the folder. The last
  // call is answered from the stored identity.
  EXPECT_EQ(lookups, 2);
}

}  // namespace
}  // namespace nuvra
