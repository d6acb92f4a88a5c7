#include "base/app_dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

TEST(AppDirs, ARuntimeFolderNotPrivatelyOursIsPassedOverForTheCacheOne) {
  namespace fs = std::filesystem;
  // Another user's folder (root can hand one over), a link to a folder of ours, and
  // a folder of ours that others may write to: none of them is used.
  struct Case {
    const char* name;
    void (*make)(const fs::path& at, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"another user's folder",
       [](const fs::path& at, const fs::path&) {
         fs::create_directories(at);
         ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0700), 0);
       }},
      {"a link", [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_directories(elsewhere);
         ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
         fs::create_symlink(elsewhere, at);
       }},
      {"writable by others", [](const fs::path& at, const fs::path&) {
         fs::create_directories(at);
         ASSERT_EQ(::chmod(at.c_str(), 0777), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv run("XDG_RUNTIME_DIR", (dir / "run").string());
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").string());
    const fs::path taken = dir / "run" / "com.tamsk.vorn";
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(taken.parent_path());
    c.make(taken, elsewhere);
    EXPECT_FALSE(app_dirs::ensure_private_folder(taken));
    const fs::path fallback = dir / "cache" / "com.tamsk.vorn" / "run";
    EXPECT_EQ(app_dirs::runtime(), fallback);
    EXPECT_EQ(app_dirs::temp(), fallback / "tmp");
    struct stat st{};
    ASSERT_EQ(::lstat((fallback / "tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(fs::exists(taken / "tmp"));
    EXPECT_FALSE(fs::exists(elsewhere / "tmp"));
  }

  // A folder of ours that others could only look into is tightened and used.
  TempDir dir;
  ScopedEnv run("XDG_RUNTIME_DIR", dir.path().string());
  fs::create_directories(dir / "com.tamsk.vorn");
  ASSERT_EQ(::chmod((dir / "com.tamsk.vorn").c_str(), 0755), 0);
  EXPECT_EQ(app_dirs::runtime(), dir / "com.tamsk.vorn");
  EXPECT_EQ(fs::status(dir / "com.tamsk.vorn").permissions() & fs::perms::all, fs::perms::owner_all);
}
