// The shared lookups of squashing and rewriting, as tables of their edge cases, and the
// ancestor test and remote upstream on real repositories.

#include "git/squash/lookups.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::squash {
namespace {

using namespace std::string_literals;

TEST(CleanMessage, TrimsLinesAndBlankRuns) {
  // Each line loses its trailing blanks and carriage return, a run of blank lines shrinks to one,
  // and the text ends in exactly one newline. Indentation stays, and so does a trailing U+00A0.
  // Text of blanks alone becomes empty, without a newline.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\n \nSubject  \r\n\n\n\nBody\t\n\n", "Subject\n\nBody\n"},
      {"  indented\nline", "  indented\nline\n"},
      {"a\n\t\n \nb", "a\n\nb\n"},
      {"   \n\t\n\r\n", ""},
      {"", ""},
      {"x\u00a0", "x\u00a0\n"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_message(in), out) << in;
}

TEST(ParseRevList, OneIdALine) {
  const std::string a(40, 'a'), b(40, 'b');
  // An id is 40 lowercase hex digits, and the newline after the last one may be missing. Empty
  // output means no ids, but an empty line is an error, even when it is the only one.
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases{
      {"", 0}, {a + "\n", 1}, {a + "\r\n", 1}, {a + "\n" + b, 2}, {a + "\n\n" + b + "\n", std::nullopt},
      {a.substr(1) + "\n", std::nullopt}, {std::string(40, 'A') + "\n", std::nullopt}, {"\n", std::nullopt},
  };
  for (const auto& [in, count] : cases) {
    auto ids = parse_rev_list(in);
    if (count) {
      ASSERT_TRUE(ids) << in;
      EXPECT_EQ(ids->size(), *count) << in;
    } else {
      ASSERT_FALSE(ids) << in;
      EXPECT_TRUE(ids.error().is(ErrorKind::repoRead));
      EXPECT_EQ(ids.error().text(), "unexpected rev-list output");
    }
  }
}

TEST(ShortRefName, DisplayForms) {
  // Branches, remotes and tags lose their whole prefix, other refs only the leading "refs/", and a
  // worktree prefix goes first. "refs/stash" has no second level and stays whole. A byte that is
  // not UTF-8 becomes U+FFFD.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"refs/heads/main", "main"},
      {"refs/heads/feature/x", "feature/x"},
      {"refs/remotes/origin/main", "origin/main"},
      {"refs/tags/v1", "v1"},
      {"refs/notes/commits", "notes/commits"},
      {"refs/bisect/bad", "bisect/bad"},
      {"refs/worktree/x", "worktree/x"},
      {"refs/rewritten/onto", "rewritten/onto"},
      {"main-worktree/refs/heads/main", "main"},
      {"worktrees/wt1/refs/bisect/bad", "bisect/bad"},
      {"refs/stash", "refs/stash"},
      {"HEAD", "HEAD"},
      {"refs/heads/caf\xe9", "caf\uFFFD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(short_ref_name(in), out) << in;
}

TEST(SquashLookups, AncestorAndRemoteUpstream) {
  test::IsolatedHome home;
  test::GitRepo repo;
  const std::string first = repo.commit("first");
  const std::string second = repo.commit("second");
  EXPECT_EQ(is_ancestor(repo.path(), first, second), true);
  // A commit counts as its own ancestor.
  EXPECT_EQ(is_ancestor(repo.path(), second, second), true);
  EXPECT_EQ(is_ancestor(repo.path(), second, first), false);
  // An id the repository does not hold must come back as an error carrying git's exit code 128,
  // not as a plain "no".
  auto unknown = is_ancestor(repo.path(), std::string(40, 'e'), second);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(ErrorKind::git));
  EXPECT_EQ(unknown.error().exit_code(), 128);

  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened);
  EXPECT_EQ(remote_upstream(opened->get(), repo.path(), "refs/heads/main"), std::nullopt);
  repo.branch("local");
  // An upstream that is itself a local branch is not a remote one, so the answer is still empty.
  repo.git({"branch", "-q", "--set-upstream-to=local", "main"});
  EXPECT_EQ(remote_upstream(opened->get(), repo.path(), "refs/heads/main"), std::nullopt);
  repo.add_bare_remote();
  repo.git({"push", "-q", "-u", "origin", "main"});
  auto found = remote_upstream(opened->get(), repo.path(), "refs/heads/main");
  // Two layers are checked: the lookup succeeded, and it found an upstream.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->short_name, "origin/main");
  // The branch's upstream setting survives this, but the tracking ref it names is gone, which
  // reads as no upstream and not as an error. The handle opened earlier sees the change.
  repo.git({"update-ref", "-d", "refs/remotes/origin/main"});
  EXPECT_EQ(remote_upstream(opened->get(), repo.path(), "refs/heads/main"), std::nullopt);
}

TEST(SquashLookups, BranchCheckedOutHereOrElsewhere) {
  test::IsolatedHome home;
  test::GitRepo repo;
  repo.commit("first");
  repo.branch("free");
  repo.branch("linked");
  test::TempDir other;
  repo.git({"worktree", "add", "-q", (other / "wt").string(), "linked"});
  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened);
  // A branch in use gives a different code depending on whether this worktree or another one has
  // it checked out.
  auto here = ensure_branch_not_checked_out(opened->get(), "refs/heads/main");
  ASSERT_FALSE(here);
  EXPECT_TRUE(here.error().is(ErrorCode::branchCheckedOut));
  auto there = ensure_branch_not_checked_out(opened->get(), "refs/heads/linked");
  ASSERT_FALSE(there);
  EXPECT_TRUE(there.error().is(ErrorCode::branchInWorktree));
  EXPECT_TRUE(ensure_branch_not_checked_out(opened->get(), "refs/heads/free"));
}

}  // namespace
}  // namespace vorn::git::squash
