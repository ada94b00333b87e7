/*
 * Checks the file system against real files, in a scratch folder made anew for each test. The
 * tests look at both sides of a call: what it answers, with error texts as the system words them,
 * and what it leaves on disk, where a folder listing shows up forgotten temporary files. States
 * that are hard to reach are set up by hand: links, permissions, old modification times and a
 * second holder of the lock.
 */
#include "platform/linux/posix_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <fstream>

#include "core/test_support/failure_text.h"
#include "platform/linux/linux_test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test_support::read_answer;

// Hidden entries are listed too, so a leftover `.settings.json.XXXXXX` shows up. Sorted because a
// directory iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class PosixFileSystemTest : public ::testing::Test {
 protected:
  test_support::ScratchFolder scratch;
  PosixFileSystem files;
};

TEST_F(PosixFileSystemTest, WriteCreatesMissingFoldersAndReplacesTheWholeFile) {
  const fs::path file = scratch.path() / "data" / "com.nuvraos.tasks" / "settings.json";
  // Longer than the second text on purpose: writing "{}" over it in place would leave its tail
  // behind.
  ASSERT_TRUE(files.write_file_atomically(file, "{\n  \"a\": \"a much longer first content\"\n}"));
  ASSERT_TRUE(files.write_file_atomically(file, "{}"));

  EXPECT_EQ(read_answer(files.read_file(file)), "{}");
  EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"settings.json"})
      << "no temporary file is left behind";
  struct stat info = {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The first write gets 0600 from mkostemp, the second copies it from the file it replaces.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link the user made at the file's name is written through and stays a
// link; a file made read-only stays read-only and unchanged; a replaced file
// keeps its permissions.
TEST_F(PosixFileSystemTest, LinksAreWrittenThroughAndPermissionsKept) {
  const fs::path folder = scratch.path() / "com.nuvraos.tasks";
  const fs::path dotfiles = scratch.path() / "dotfiles";
  fs::create_directories(folder);
  fs::create_directories(dotfiles);
  const fs::path file = folder / "settings.json";
  // The target is relative to the link's own folder, not to the working directory, and does not
  // exist yet: the first write has to create it.
  fs::create_symlink("../dotfiles/nuvra.json", file);
  ASSERT_TRUE(files.write_file_atomically(file, "{}"));
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(read_answer(files.read_file(dotfiles / "nuvra.json")), "{}");
  // Differs from the 0600 of a new temporary file, so 0644 survives the next write only if the
  // mode is copied over.
  fs::permissions(dotfiles / "nuvra.json", fs::perms(0644));
  ASSERT_TRUE(files.write_file_atomically(file, "{\n  \"a\": 1\n}"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(read_answer(files.read_file(file)), "{\n  \"a\": 1\n}");
  EXPECT_EQ(fs::status(dotfiles / "nuvra.json").permissions(), fs::perms(0644));
  // The temporary file is made beside the link's target, so a forgotten one would be found here
  // and not beside the link.
  EXPECT_EQ(names_in(dotfiles), std::vector<std::string>{"nuvra.json"});

  // A rename needs write permission on the folder only, so it would replace even a 0444 file; the
  // refusal comes from the check of the owner's write bit, which holds for root as well.
  fs::permissions(dotfiles / "nuvra.json", fs::perms(0444));
  const Result<void> refused = files.write_file_atomically(file, "{}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied");
  EXPECT_EQ(read_answer(files.read_file(file)), "{\n  \"a\": 1\n}");
  EXPECT_EQ(fs::status(dotfiles / "nuvra.json").permissions(), fs::perms(0444));
}

TEST_F(PosixFileSystemTest, CreatedFileNeverReplacesOneOfTheSameName) {
  const fs::path folder = scratch.path() / "com.nuvraos.tasks";
  const fs::path kept = folder / "settings.json.unreadable-20261217T195501.042Z";
  ASSERT_TRUE(files.create_file(kept, "first"));
  // O_EXCL makes the open fail, and the call returns before its cleanup, which would otherwise
  // unlink the first file.
  const Result<void> again = files.create_file(kept, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "File exists");
  EXPECT_EQ(read_answer(files.read_file(kept)), "first");
  // Nor a link someone put in its place.
  fs::create_symlink(scratch.path() / "elsewhere", folder / "link");
  // The link dangles: an open that followed it would create `elsewhere`.
  EXPECT_FALSE(files.create_file(folder / "link", "text"));
  EXPECT_FALSE(fs::exists(scratch.path() / "elsewhere"));
  EXPECT_EQ(files.file_names(folder).size(), 2u);
  files.remove_file(kept);
  EXPECT_EQ(files.file_names(folder), std::vector<std::string>{"link"});
}

TEST_F(PosixFileSystemTest, FailedWriteAnswersTheSystemErrorAndLeavesTheOldContent) {
  // The folder that should hold the file is a regular file.
  const fs::path blocker = scratch.path() / "com.nuvraos.tasks";
  std::ofstream(blocker) << "not a folder";
  const Result<void> not_a_folder = files.write_file_atomically(blocker / "settings.json", "{}");
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error(), "Not a directory");
  EXPECT_EQ(read_answer(files.read_file(blocker)), "not a folder");

  // The file's own name is taken by a folder: nothing may be left behind.
  const fs::path folder = scratch.path() / "settings";
  fs::create_directories(folder / "settings.json");
  // A folder is not a regular file, so the write goes on until the rename fails; this covers
  // removing a temporary file that is already complete.
  const Result<void> is_a_folder = files.write_file_atomically(folder / "settings.json", "{}");
  ASSERT_FALSE(is_a_folder);
  EXPECT_EQ(is_a_folder.error(), "Is a directory");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"settings.json"});
}

// Only a missing file reads as none. Any other error is told, so that a file
// that is there is never taken for a missing one and replaced.
TEST_F(PosixFileSystemTest, ReadAnswersNothingOnlyForAMissingFile) {
  EXPECT_EQ(read_answer(files.read_file(scratch.path() / "missing.json")), std::nullopt);
  EXPECT_EQ(read_answer(files.read_file(scratch.path() / "missing" / "settings.json")), std::nullopt);
  // Opening a folder for reading succeeds; it is the read that fails.
  EXPECT_EQ(read_answer(files.read_file(scratch.path())), "failed: Is a directory");
  const fs::path file = scratch.path() / "bytes.json";
  // The length is given because a string built from the literal alone would end at the zero byte.
  std::ofstream(file, std::ios::binary) << std::string("{\0}", 3);
  EXPECT_EQ(read_answer(files.read_file(file)), std::string("{\0}", 3));
  // A regular file stands where a folder should be: ENOTDIR counts as missing, like ENOENT.
  EXPECT_EQ(read_answer(files.read_file(file / "settings.json")), std::nullopt);

  const fs::path denied = scratch.path() / "settings.json";
  std::ofstream(denied) << "{}";
  test_support::make_unreadable_for_the_user(denied);
  // Root could read the file whatever its mode, hence the child with another user id. Only its
  // exit status comes back, so the lambda answers a bool; a failed EXPECT inside it would not
  // reach this process.
  EXPECT_TRUE(test_support::as_the_user([&] {
    PosixFileSystem own;
    return read_answer(own.read_file(denied)) == "failed: Permission denied";
  }));
}

// Only what a killed write of this very file left, and only once it is old
// enough that no running write can still own it.
TEST_F(PosixFileSystemTest, StaleTemporariesOfTheFileAreRemovedAndNothingElse) {
  const fs::path file = scratch.path() / "settings.json";
  const fs::path outside = scratch.path() / "elsewhere";
  std::ofstream(outside) << "kept";
  const std::vector<std::string> stale = {".settings.json.a1B2c3", ".settings.json.ZZZZZZ"};
  const std::vector<std::string> kept = {
      ".settings.json.abc",     // not the pattern's length
      ".settings.json.ab-cd_",  // not letters and digits
      ".other.json.a1B2c3",     // another file's
      "settings.json.a1B2c3",   // not hidden
      ".settings.json.link00",  // a link, even to something else
      ".settings.json.fresh1",  // may belong to a write still running
  };
  for (const auto& name : stale) std::ofstream(scratch.path() / name) << "partial";
  for (const auto& name : kept) {
    if (name == ".settings.json.link00")
      fs::create_symlink(outside, scratch.path() / name);
    else
      std::ofstream(scratch.path() / name) << "partial";
  }
  std::ofstream(file) << "{}";
  // An hour ago, well past the limit of 60 seconds; files just written would be kept for their
  // age.
  const std::time_t old = std::time(nullptr) - 3600;
  for (const auto& name : stale) {
    // Access time, then modification time; only the second decides the age.
    const struct timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (scratch.path() / name).c_str(), times, 0), 0);
  }
  // The link itself is aged, not `elsewhere`, so that it is its type and not its age that saves
  // it: its name fits the pattern, as `link00` is six letters and digits.
  const struct timespec link_times[2] = {{old, 0}, {old, 0}};
  ::utimensat(AT_FDCWD, (scratch.path() / ".settings.json.link00").c_str(), link_times, AT_SYMLINK_NOFOLLOW);

  files.remove_stale_temporaries(file);
  std::vector<std::string> expected = kept;
  expected.push_back("elsewhere");
  expected.push_back("settings.json");
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(scratch.path()), expected);
  EXPECT_EQ(read_answer(files.read_file(outside)), "kept");
}

TEST_F(PosixFileSystemTest, WriteLockKeepsOtherWritersOutUntilReleased) {
  const fs::path file = scratch.path() / "data" / "settings.json";
  const fs::path lock_file = file.parent_path() / ".settings.json.lock";
  // flock belongs to the open file description, so a second open conflicts even within one
  // process, just as another instance's would. Closing gives back a lock the probe did get.
  auto other_is_kept_out = [&] {
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  };
  {
    const auto lock = files.lock_for_writing(file);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(other_is_kept_out()) << "a second writer would get in";
    // Retries every 10 ms until a second has passed, so this line takes about that long.
    const auto second = files.lock_for_writing(file);
    ASSERT_FALSE(second) << "gives up instead of hanging";
    EXPECT_EQ(second.error(), kLockHeldElsewhere);
  }
  // Leaving the block closed the descriptor and so released the lock. The lock file itself stays,
  // which lets the probe open it again.
  EXPECT_FALSE(other_is_kept_out());
}

}  // namespace
}  // namespace nuvra
