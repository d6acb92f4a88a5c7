#include "git/hooks/installed.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using vorn::test::TempDir;
using vorn::test::write_file;
namespace fs = std::filesystem;

TEST(NoHooksFolder, EmptiedAndRecordedOnce) {
  TempDir cache, other;
  write_file(cache / "no-hooks" / "pre-commit", "#!/bin/sh\nexit 1\n");
  write_file(cache / "no-hooks" / "sub" / "deep" / "file", "x");
  fs::create_directories(cache / "kept");
  fs::create_directory_symlink(cache / "kept", cache / "no-hooks" / "link");

  ASSERT_FALSE(vorn::git::hooks::prepare_no_hooks_folder(cache.path()));
  EXPECT_TRUE(fs::is_empty(cache / "no-hooks"));
  EXPECT_TRUE(fs::exists(cache / "kept"));  // a link is removed, not what it points to
  EXPECT_EQ(vorn::git::hooks::no_hooks_folder(), cache / "no-hooks");
  EXPECT_FALSE(vorn::git::hooks::prepare_no_hooks_folder(cache.path()));  // the same folder again is fine
  EXPECT_EQ(vorn::git::hooks::prepare_no_hooks_folder(other.path()), std::errc::file_exists);
  EXPECT_EQ(vorn::git::hooks::no_hooks_folder(), cache / "no-hooks");
}
