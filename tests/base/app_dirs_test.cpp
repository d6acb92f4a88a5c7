#include "base/app_dirs.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

using namespace vorn;
using vorn::test::ScopedEnv;
using vorn::test::TempDir;

TEST(AppDirs, FoldersFollowTheXdgVariablesUnderTheIdentifier) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv config("XDG_CONFIG_HOME", "/c");
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv cache("XDG_CACHE_HOME", "relative/ignored");
  ScopedEnv state("XDG_STATE_HOME", "/s");
  EXPECT_EQ(app_dirs::config(), "/c/com.tamsk.vorn");
  EXPECT_EQ(app_dirs::data(), "/home/u/.local/share/com.tamsk.vorn");
  EXPECT_EQ(app_dirs::cache(), "/home/u/.cache/com.tamsk.vorn");
  EXPECT_EQ(app_dirs::log(), "/s/com.tamsk.vorn/logs");
}

TEST(AppDirs, PrivateTemporaryFolderIsMode0700AndRefusesAFile) {
  TempDir dir;
  ScopedEnv run("XDG_RUNTIME_DIR", dir.path().string());
  auto tmp = app_dirs::temp();
  EXPECT_EQ(tmp, dir.path() / "com.tamsk.vorn" / "tmp");
  struct stat st{};
  ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  vorn::test::write_file(dir / "plain", "x");
  EXPECT_FALSE(app_dirs::ensure_private_folder(dir / "plain"));
}
