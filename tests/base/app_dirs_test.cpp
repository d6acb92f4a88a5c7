#include "base/app_dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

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
  // one of ours holding what another user put in it that cannot be taken out: none of
  // them is used.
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
      {"one of ours holding another user's folder that is not empty", [](const fs::path& at, const fs::path&) {
         fs::create_directories(at / "planted" / "inside");
         ASSERT_EQ(::chown((at / "planted").c_str(), 4242, 4242), 0);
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

  // A folder of ours that others could look into, or write to, is tightened and used;
  // what another user put in it goes, what is ours stays.
  for (mode_t mode : {0755, 0777}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    ScopedEnv run("XDG_RUNTIME_DIR", dir.path().string());
    const fs::path ours = dir / "com.tamsk.vorn";
    fs::create_directories(ours / "planted-folder");
    vorn::test::write_file(ours / "planted", "x");
    vorn::test::write_file(ours / "kept", "x");
    for (const char* planted : {"planted", "planted-folder"})
      ASSERT_EQ(::lchown((ours / planted).c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(ours.c_str(), mode), 0);
    EXPECT_EQ(app_dirs::runtime(), ours);
    EXPECT_EQ(fs::status(ours).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(ours / "kept"));
    // Only a folder others could write to can hold what they put there.
    EXPECT_EQ(fs::exists(ours / "planted"), mode == 0755);
    EXPECT_EQ(fs::exists(ours / "planted-folder"), mode == 0755);
  }
}

// The folder and every folder made on the way to it are 0700 whatever the umask,
// so another user can list none of them.
TEST(AppDirs, PrivateFoldersAre0700WhateverTheUmask) {
  namespace fs = std::filesystem;
  for (mode_t mask : {000, 022}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path folder = dir / "made" / "on the way" / "folder";
    {
      vorn::test::ScopedUmask umask(mask);
      ASSERT_FALSE(app_dirs::make_private_folder(folder));
    }
    for (const fs::path& made : {dir / "made", dir / "made" / "on the way", folder}) {
      struct stat st{};
      ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
      EXPECT_EQ(st.st_uid, ::geteuid()) << made;
    }
    EXPECT_EQ(vorn::test::another_user_can_list(dir.path()), true);
    EXPECT_EQ(vorn::test::another_user_can_list(dir / "made"), false);
  }
}
