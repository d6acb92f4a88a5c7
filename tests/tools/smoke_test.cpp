#include "support/fixtures.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

using namespace vorn::test;

TEST(Fixtures, RepositoryWithBareRemote) {
  IsolatedHome home;
  GitRepo repo;
  std::string first = repo.commit("first");
  repo.branch("feature");
  repo.tag("v1", "release one");
  GitRepo& remote = repo.add_bare_remote();
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(vorn::test::git(remote.path(), {"rev-parse", "main"}), first + "\n");
  EXPECT_NE(repo.git({"tag", "-l"}).find("v1"), std::string::npos);
}

// Every test process starts away from the account that runs the suite: git finds no
// configuration at all (no identity, no commit.gpgsign, no core.hooksPath, no system
// file), and HOME is a folder of the process's own, not the account's.
TEST(Fixtures, EveryTestStartsWithoutTheMachinesGitConfiguration) {
  TempDir outside;
  RunResult listed = run({"git", "config", "--list", "--show-origin"}, outside.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "");
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_NE(std::string(home), std::string(::getpwuid(::getuid())->pw_dir));
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const char* folder = std::getenv(name);
    ASSERT_NE(folder, nullptr) << name;
    EXPECT_EQ(std::string(folder).rfind(home, 0), 0u) << name << " = " << folder;
  }
  EXPECT_EQ(std::getenv("GIT_CONFIG_GLOBAL"), nullptr);
  EXPECT_STREQ(std::getenv("GIT_CONFIG_NOSYSTEM"), "1");
}
