#include "support/fixtures.hpp"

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
