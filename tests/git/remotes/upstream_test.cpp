#include "git/remotes/upstream.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace {

using namespace std::string_literals;
using vorn::git::squash::parse_upstream;
using vorn::git::squash::upstream_of;
using vorn::git::squash::UpstreamRecord;

TEST(UpstreamOf, ParsesOnlyTheAskedRefWithAnUpstream) {
  const std::string ref = "refs/heads/main";
  const UpstreamRecord record{"refs/remotes/origin/main", "origin/main", "origin", "refs/heads/main"};
  EXPECT_EQ(parse_upstream("refs/heads/main\0refs/remotes/origin/main\0origin/main\0origin\0refs/heads/main\r\n"s, ref), record);
  EXPECT_EQ(parse_upstream("refs/heads/main\0\0\0\0\n"s, ref), std::nullopt);
  EXPECT_EQ(parse_upstream("", ref), std::nullopt);
  EXPECT_EQ(parse_upstream("refs/heads/mainline\0refs/remotes/origin/x\0origin/x\0origin\0refs/heads/x\n"s, ref), std::nullopt);
  EXPECT_EQ(parse_upstream("refs/heads/main\0a\0b\0c\n"s, ref), std::nullopt);
}

TEST(UpstreamOf, AsksGit) {
  vorn::test::IsolatedHome home;
  vorn::test::GitRepo repo;
  repo.commit("first", {{"a", "1"}});
  auto none = upstream_of(repo.path(), "refs/heads/main");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  auto found = upstream_of(repo.path(), "refs/heads/main");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (UpstreamRecord{"refs/remotes/origin/main", "origin/main", "origin", "refs/heads/main"}));
  vorn::test::TempDir nowhere;
  EXPECT_FALSE(upstream_of(nowhere.path(), "refs/heads/main"));
}

}  // namespace
