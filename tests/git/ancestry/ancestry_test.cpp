/*
 * Checks the commit graph queries on small real repositories: merge base, ancestor test, range
 * ends, fork point and ahead/behind counts. The range tests compare the in-process answer with the
 * one git gives, and where the in-process code must not decide they expect no value, which leaves
 * the question to git. Across the tests an empty optional inside a successful result means "no
 * such commit", while a failed result means that the question could not be answered.
 */
#include "git/ancestry/ancestry.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/range_history.hpp"

namespace {

using vorn::ErrorKind;
using vorn::git::ObjectId;
using vorn::git::parse_sha;
using vorn::test::GitRepo;
namespace ops = vorn::git::ops;

// Takes the first 40 digits, so git output with its newline can be passed as it is. The parse
// result is not checked: the text must begin with a full id.
ObjectId id_of(const std::string& hex) { return *parse_sha(hex.substr(0, 40)); }

TEST(Ancestry, MergeBaseAndAncestorTest) {
  GitRepo repo;
  const std::string base = repo.commit("base", {{"a.txt", "a\n"}});
  repo.branch("side");
  const std::string ours = repo.commit("ours", {{"b.txt", "b\n"}});
  repo.checkout("side");
  const std::string theirs = repo.commit("theirs", {{"c.txt", "c\n"}});
  // An orphan branch starts without a parent, so "lonely" shares no history with the other
  // commits.
  repo.git({"checkout", "-q", "--orphan", "lonely"});
  const std::string lonely = repo.commit("lonely", {{"d.txt", "d\n"}});

  auto opened = vorn::git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  // The pointer is borrowed from opened, which must outlive its uses below.
  git_repository* r = opened->get();
  EXPECT_EQ(*ops::merge_base(r, id_of(ours), id_of(theirs)), id_of(base));
  // The outer star unwraps the result; what is compared is the optional inside. Unrelated
  // histories are thus an answer, not an error.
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
  // An id that names no object must be reported as a read error and not as "false".
  EXPECT_TRUE(ops::is_ancestor(r, id_of(std::string(40, 'e')), id_of(ours)).error().is(ErrorKind::repoRead));
}

// git's own answer for a range: each revision peeled by rev-parse and their merge base.
std::optional<ops::RangeEnds> git_range(const GitRepo& repo, const std::string& tip, const std::string& base) {
  // The suffix ^{commit} makes git follow tags down to a commit and fail for anything else, such
  // as a tree. A failure becomes an empty optional.
  const auto peeled = [&](const std::string& name) -> std::optional<ObjectId> {
    auto ran = repo.try_git({"rev-parse", "--verify", "-q", name + "^{commit}"});
    if (ran.status != 0) return std::nullopt;
    return id_of(ran.out);
  };
  auto t = peeled(tip), b = peeled(base);
  if (!t || !b) return std::nullopt;
  ops::RangeEnds ends{*t, *b, std::nullopt};
  auto found = repo.try_git({"merge-base", b->hex(), t->hex()});
  // merge-base exits with 0 and an id, or with 1 when there is no common commit. Any other status
  // is a real failure and fails the test.
  if (found.status == 0) ends.merge_base = id_of(found.out);
  else EXPECT_EQ(found.status, 1) << found.err;
  return ends;
}

TEST(Ancestry, RangeEndsInProcessAgreeWithGitOrLeaveItToGit) {
  GitRepo repo;
  const vorn::test::RangeHistory h(repo);
  const std::string &root = h.root, &ahead = h.ahead, &tip = h.tip;
  // A merge commit at the tip of a branch that took main in.
  repo.git({"branch", "merged", "topic"});
  // Merging main into "merged" makes main's tip an ancestor of it, so the merge base of the two is
  // that tip.
  repo.checkout("merged");
  repo.git({"merge", "-q", "--no-ff", "-m", "take main", "main"});
  repo.checkout("main");
  repo.git({"tag", "-a", "-m", "one", "v1", "refs/heads/topic"});
  // v2 is a tag of the tag v1, so peeling has to go through two tag objects to reach the commit.
  repo.git({"tag", "-a", "-m", "two", "v2", "refs/tags/v1"});
  repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/topic"});
  const std::string tree = repo.git({"rev-parse", "main^{tree}"}).substr(0, 40);
  repo.git({"tag", "treetag", tree});
  // Names git finds only by trying them under other prefixes; the second one also
  // stands for a ref of that exact name, which git takes first.
  repo.git({"update-ref", "refs/tags/refs/heads/ghost", root});
  repo.git({"update-ref", "refs/tags/refs/heads/topic", root});
  // Packing comes before "loose" is written, so that ref stays a file of its own while main is
  // read from the packed refs. The case "loose and packed" needs this order.
  repo.git({"pack-refs", "--all"});
  repo.git({"update-ref", "refs/heads/loose", tip});

  struct Case {
    const char* name;
    std::string tip, base;
    // True when an answer is expected in process, false when the call must return nothing.
    bool in_process;
  };
  const std::vector<Case> cases = {
      {"branches", "refs/heads/topic", "refs/heads/main", true},
      {"loose and packed", "refs/heads/loose", "refs/heads/main", true},
      {"ids", tip, ahead, true},
      {"root commit as base", tip, root, true},
      {"the same commit", "refs/heads/main", "refs/heads/main", true},
      {"a merge at the tip", "refs/heads/merged", "refs/heads/main", true},
      {"annotated tags peeled", "refs/tags/v2", "refs/heads/main", true},
      {"a symbolic ref", "refs/heads/alias", "refs/heads/main", true},
      {"exact name over a longer one", "refs/heads/topic", "refs/tags/v1", true},
      {"unrelated histories", "refs/heads/lonely", "refs/heads/main", true},
      {"two merge bases", "refs/heads/x", "refs/heads/y", false},
      {"found under another prefix", "refs/heads/ghost", "refs/heads/main", false},
      {"no such ref", "refs/heads/nope", "refs/heads/main", false},
      {"a tag of a tree", "refs/tags/treetag", "refs/heads/main", false},
      {"an id of a tree", tree, "refs/heads/main", false},
      {"an unknown id", std::string(40, 'e'), "refs/heads/main", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mine = ops::range_ends_in_process(repo.path(), c.tip, c.base);
    ASSERT_EQ(mine.has_value(), c.in_process);
    if (!mine) continue;
    // Only cases answered in process get here, and git must then resolve both names too. Agreement
    // is checked for the two ends as well as the merge base.
    const auto git = git_range(repo, c.tip, c.base);
    ASSERT_TRUE(git);
    EXPECT_EQ(mine->tip, git->tip);
    EXPECT_EQ(mine->base, git->base);
    EXPECT_EQ(mine->merge_base, git->merge_base);
  }
  // An empty merge base inside a present answer differs from no answer: both ends were resolved,
  // but they share no commit.
  EXPECT_EQ(ops::range_ends_in_process(repo.path(), "refs/heads/lonely", "refs/heads/main")->merge_base, std::nullopt);
  EXPECT_EQ(ops::range_ends_in_process(repo.path(), "refs/heads/merged", "refs/heads/main")->merge_base,
            id_of(ahead));
}

TEST(Ancestry, RangeEndsAreLeftToGitWhereItReadsHistoryOtherwise) {
  struct Case {
    const char* name;
    // Alters how git reads the history of the given repository; older is the root commit and newer
    // is the tip of topic.
    std::function<void(GitRepo&, const std::string& older, const std::string& newer)> change;
  };
  // The replace ref makes git read newer as older. A graft line with a lone id gives that commit
  // no parents, and an id in the shallow file is likewise treated as having none.
  const std::vector<Case> cases = {
      {"replace refs", [](GitRepo& r, const std::string& older,
                          const std::string& newer) { r.git({"replace", newer, older}); }},
      {"grafts", [](GitRepo& r, const std::string&,
                    const std::string& newer) { vorn::test::write_file(r.path() / ".git/info/grafts", newer + "\n"); }},
      {"a shallow history",
       [](GitRepo& r, const std::string& older, const std::string&) {
         vorn::test::write_file(r.path() / ".git/shallow", older + "\n");
       }},
      {"grafts named by the environment", [](GitRepo& r, const std::string&, const std::string& newer) {
         // This graft file lies outside .git, so it can be noticed only through the variable. The
         // case comes last because the variable stays set until the test ends.
         vorn::test::write_file(r.path() / "grafts", newer + "\n");
         ::setenv("GIT_GRAFT_FILE", (r.path() / "grafts").c_str(), 1);
       }},
  };
  // Held for the whole test, so the variable set by the last case does not reach other tests.
  const vorn::test::ScopedEnv restored("GIT_GRAFT_FILE", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    const std::string older = repo.commit("one", {{"a.txt", "1\n"}});
    repo.branch("topic");
    repo.commit("two", {{"a.txt", "2\n"}});
    repo.checkout("topic");
    const std::string newer = repo.commit("three", {{"b.txt", "3\n"}});
    repo.checkout("main");
    // The same question must be answered before the change; otherwise the empty answer after it
    // would prove nothing.
    ASSERT_TRUE(ops::range_ends_in_process(repo.path(), "refs/heads/topic", "refs/heads/main"));
    c.change(repo, older, newer);
    EXPECT_FALSE(ops::range_ends_in_process(repo.path(), "refs/heads/topic", "refs/heads/main"));
  }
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

  // "up" now points to "one", so a plain merge base would be "one". Its reflog still records
  // "two", the commit topic started from, and that must be found.
  auto point = ops::fork_point(repo.path(), "refs/heads/up", "topic");
  ASSERT_TRUE(point) << point.error().message();
  EXPECT_EQ(*point, id_of(fork));

  repo.git({"checkout", "-q", "--orphan", "lonely"});
  repo.commit("lonely", {{"d.txt", "d\n"}});
  auto none = ops::fork_point(repo.path(), "refs/heads/up", "lonely");
  ASSERT_TRUE(none) << none.error().message();
  // No fork point is a success with an empty optional.
  EXPECT_EQ(*none, std::nullopt);

  auto bad = ops::fork_point(repo.path(), "refs/heads/missing", "HEAD");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrorKind::git));
  // Exit code 1 is how git says that there is no fork point, so a missing ref must carry a
  // different code to be told apart.
  EXPECT_NE(bad.error().exit_code(), 1);
}

TEST(Ancestry, AheadBehindOutputIsReadStrictly) {
  struct Case {
    const char* text;
    std::optional<ops::AheadBehind> expected;
  };
  // The numbers swap places: "3\t5" becomes {5, 3}. Blanks around the numbers and a plus sign are
  // accepted. A sign without digits, a negative number, a missing tab, a third field, or a value
  // above 4294967295 gives no result.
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
  // Remembers "ours 1", the first of main's two commits after the split, to be excluded below.
  const std::string first_own = repo.head();
  repo.commit("ours 2", {{"b.txt", "2\n"}});
  repo.checkout("side");
  repo.commit("theirs", {{"c.txt", "c\n"}});
  repo.checkout("main");

  auto counts = ops::ahead_behind(repo.path(), "side", "HEAD", std::nullopt);
  ASSERT_TRUE(counts) << counts.error().message();
  // HEAD has "ours 1" and "ours 2" of its own and side has "theirs", so the first member counts
  // HEAD's commits and the second counts side's.
  EXPECT_EQ(*counts, (ops::AheadBehind{2, 1}));
  auto excluded = ops::ahead_behind(repo.path(), "side", "HEAD", first_own);
  ASSERT_TRUE(excluded);
  // Excluding "ours 1" leaves only "ours 2" on HEAD's side; side's own count does not change.
  EXPECT_EQ(*excluded, (ops::AheadBehind{1, 1}));
  EXPECT_TRUE(ops::ahead_behind(repo.path(), "nowhere", "HEAD", std::nullopt).error().is(ErrorKind::git));
  (void)base;
}

}  // namespace
