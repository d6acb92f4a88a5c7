// An edit of a git configuration file through its lock file: what an edit leaves when
// it is finished, refused or dropped.

#include "git/identity/config_edit.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::git::global_rules {
namespace {

using namespace vorn::test;
namespace fs = std::filesystem;

// Includes the set-id and sticky bits besides the permissions. A path that cannot be read gives 0,
// which equals none of the modes expected here, so a missing file fails the comparison.
mode_t file_mode(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ConfigEdit, AnEditLeftUnfinishedTakesItsLockFileAway) {
  TempDir dir;
  const fs::path config = dir / "config";
  write_file(config, "[user]\n\tname = A\n");
  ::chmod(config.c_str(), 0640);
  {
    // No finish() is called in this block, so the edit has to remove its lock when it goes out of
    // scope; the checks after the block rely on that.
    auto edit = open_edit(config);
    ASSERT_TRUE(edit) << edit.error().message();
    EXPECT_EQ(edit->lock, dir / "config.lock");
    // The copy starts private although the configuration is 0640. The file's own mode shows up
    // after finish(), as the next test checks.
    EXPECT_EQ(file_mode(edit->lock), 0600u);
    EXPECT_EQ(read_file(edit->lock), "[user]\n\tname = A\n");
    ASSERT_TRUE(write_copy(*edit, "[user]\n\tname = B\n"));
  }
  EXPECT_FALSE(fs::exists(dir / "config.lock"));
  EXPECT_EQ(read_file(config), "[user]\n\tname = A\n");
}

TEST(ConfigEdit, ASecondEditIsBusyAndTheFirstPutsItsCopyInPlaceWithTheFilesMode) {
  TempDir dir;
  const fs::path config = dir / "config";
  write_file(config, "old\n");
  ::chmod(config.c_str(), 0640);
  auto first = open_edit(config);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(write_copy(*first, "new\n"));
  // The second argument replaces the default refusal: the same held lock gives repoBusy here and
  // globalConfigLocked below.
  auto second = open_edit(config, CommandError(ErrorKind::repoBusy));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::repoBusy));
  auto global = open_edit(config);
  ASSERT_FALSE(global);
  EXPECT_TRUE(global.error().is(ErrorCode::globalConfigLocked));
  // The refused edits left the first one's copy alone.
  EXPECT_EQ(read_copy(*first).value(), "new\n");
  ASSERT_TRUE(first->finish());
  EXPECT_EQ(read_file(config), "new\n");
  EXPECT_EQ(file_mode(config), 0640u);
  EXPECT_FALSE(fs::exists(dir / "config.lock"));
}

TEST(ConfigEdit, AFileThatIsNoRegularFileIsNotEdited) {
  TempDir dir;
  // A FIFO has a name in the folder like a file but no stored content to copy. Refusing it must
  // leave no lock behind either.
  ASSERT_EQ(::mkfifo((dir / "config").c_str(), 0600), 0);
  auto edit = open_edit(dir / "config");
  ASSERT_FALSE(edit);
  EXPECT_TRUE(edit.error().is(ErrorKind::io));
  EXPECT_FALSE(fs::exists(dir / "config.lock"));
}

}  // namespace
}  // namespace vorn::git::global_rules
