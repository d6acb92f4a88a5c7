#include "git/read/ancestry.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace {

using vorn::ErrorKind;
using vorn::git::ObjectId;
using vorn::git::parse_sha;
using vorn::test::GitRepo;
namespace ops = vorn::git::ops;

ObjectId id_of(const std::string& hex) { return *parse_sha(hex.substr(0, 40)); }

TEST(Ancestry, MergeBaseAndAncestorTest) {
  GitRepo repo;
  const std::string base = repo.commit("base", {{"a.txt", "a\n"}});
  repo.branch("side");
  const std::string ours = repo.commit("ours", {{"b.txt", "b\n"}});
  repo.checkout("side");
  const std::string theirs = repo.commit("theirs", {{"c.txt", "c\n"}});
  repo.git({"checkout", "-q", "--orphan", "lonely"});
  const std::string lonely = repo.commit("lonely", {{"d.txt", "d\n"}});

  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  git_repository* r = opened->get();
  EXPECT_EQ(*ops::merge_base(r, id_of(ours), id_of(theirs)), id_of(base));
  EXPECT_EQ(*ops::merge_base(r, id_of(ours), id_of(lonely)), std::nullopt);

  struct Case {
    const char* name;
    std::string a, b;
    bool expected;
  };
  const Case cases[] = {
      {"itself", ours, ours, true},
      {"parent", base, ours, true},
      {"child", ours, base, false},
      {"diverged", ours, theirs, false},
      {"unrelated", lonely, ours, false},
  };
  for (const Case& c : cases) {
    auto answer = ops::is_ancestor(r, id_of(c.a), id_of(c.b));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.expected) << c.name;
  }
  EXPECT_TRUE(ops::is_ancestor(r, id_of(std::string(40, 'e')), id_of(ours)).error().is(ErrorKind::repoRead));
}

TEST(Ancestry, ForkPointFollowsTheUpstreamsReflog) {
  GitRepo repo;
  const std::string one = repo.commit("one", {{"a.txt", "1\n"}});
  const std::string fork = repo.commit("two", {{"a.txt", "2\n"}});
  repo.branch("up");
  repo.branch("topic");
  repo.checkout("topic");
  repo.commit("mine", {{"b.txt", "b\n"}});
  // The upstream is rewritten: "two" is no longer in its history.
  repo.git({"branch", "-f", "up", one});

  auto point = ops::fork_point(repo.path(), "refs/heads/up", "topic");
  ASSERT_TRUE(point) << point.error().message();
  EXPECT_EQ(*point, id_of(fork));

  repo.git({"checkout", "-q", "--orphan", "lonely"});
  repo.commit("lonely", {{"d.txt", "d\n"}});
  auto none = ops::fork_point(repo.path(), "refs/heads/up", "lonely");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);

  auto bad = ops::fork_point(repo.path(), "refs/heads/missing", "HEAD");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::git));
  EXPECT_NE(bad.error().exit_code(), 1);
}

TEST(Ancestry, AheadBehindOutputIsReadStrictly) {
  struct Case {
    const char* text;
    std::optional<ops::AheadBehind> expected;
  };
  const Case cases[] = {
      {"3\t5\n", ops::AheadBehind{5, 3}},
      {"  +3\t+0 \n", ops::AheadBehind{0, 3}},
      {"0\t4294967295", ops::AheadBehind{4294967295u, 0}},
      {"4294967296\t1", std::nullopt},
      {"+\t1", std::nullopt},
      {"-1\t1", std::nullopt},
      {"1\t-", std::nullopt},
      {"3 5", std::nullopt},
      {"3\t", std::nullopt},
      {"3\t5\t1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ops::parse_ahead_behind(c.text), c.expected) << c.text;
}

TEST(Ancestry, AheadBehindCountsBothSidesAndLeavesOutTheExcluded) {
  GitRepo repo;
  const std::string base = repo.commit("base", {{"a.txt", "a\n"}});
  repo.branch("side");
  repo.commit("ours 1", {{"b.txt", "1\n"}});
  const std::string first_own = repo.head();
  repo.commit("ours 2", {{"b.txt", "2\n"}});
  repo.checkout("side");
  repo.commit("theirs", {{"c.txt", "c\n"}});
  repo.checkout("main");

  auto counts = ops::ahead_behind(repo.path(), "side", "HEAD", std::nullopt);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(*counts, (ops::AheadBehind{2, 1}));
  auto excluded = ops::ahead_behind(repo.path(), "side", "HEAD", first_own);
  ASSERT_TRUE(excluded);
  EXPECT_EQ(*excluded, (ops::AheadBehind{1, 1}));
  EXPECT_TRUE(ops::ahead_behind(repo.path(), "nowhere", "HEAD", std::nullopt).error().is(ErrorKind::git));
  (void)base;
}

}  // namespace
