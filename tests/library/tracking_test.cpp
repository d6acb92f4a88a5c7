// Tracking counts of an entry's branch, against real repositories.

#include "library/tracking.hpp"
#include "library_fixture.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

using library::BranchTracking;
using library::LibraryEntry;

// A line has exactly three fields separated by NUL: branch, upstream and counts. The s suffix
// keeps the NULs, at which a plain C string would end. A digit written directly after \0 would
// become part of that escape.
TEST(Tracking, ParsesLines) {
  using std::string_literals::operator""s;
  struct Case {
    std::string line;
    std::optional<BranchTracking> expected;
  };
  // An empty upstream means none. Empty parts between commas are skipped and a repeated count
  // takes the last value, so "ahead 1, ahead 5" gives 5. "gone" resets the counts and ends the
  // reading, which is why "nonsense" after it does no harm. Counts must fit 32 bits: 4294967295 is
  // accepted, 4294967296 rejects the whole line.
  const Case cases[] = {
      {"main\0origin/main\0"s, BranchTracking{"main", "origin/main", 0, 0, false}},
      {"main\0\0"s, BranchTracking{"main", std::nullopt, 0, 0, false}},
      {"main\0origin/main\0ahead 3, behind 2"s, BranchTracking{"main", "origin/main", 3, 2, false}},
      {"main\0origin/main\0behind 2"s, BranchTracking{"main", "origin/main", 0, 2, false}},
      {"main\0origin/main\0ahead +4"s, BranchTracking{"main", "origin/main", 4, 0, false}},
      {"main\0origin/main\0ahead 1, ahead 5"s, BranchTracking{"main", "origin/main", 5, 0, false}},
      {"main\0origin/main\0 , ahead 1 ,"s, BranchTracking{"main", "origin/main", 1, 0, false}},
      {"main\0origin/main\0gone"s, BranchTracking{"main", "origin/main", 0, 0, true}},
      {"main\0origin/main\0ahead 1, gone, nonsense"s, BranchTracking{"main", "origin/main", 0, 0, true}},
      {"main\0origin/main\0ahead 4294967295"s, BranchTracking{"main", "origin/main", 4294967295u, 0, false}},
      {"main\0origin/main\0ahead x"s, std::nullopt},
      {"main\0origin/main\0ahead -1"s, std::nullopt},
      {"main\0origin/main\0ahead 4294967296"s, std::nullopt},
      {"main\0origin/main\0ahead ++1"s, std::nullopt},
      {"main\0origin/main\0ahead"s, std::nullopt},
      {"main\0origin/main\0diverged"s, std::nullopt},
      {"main\0origin/main"s, std::nullopt},
      {"main"s, std::nullopt},
      {"main\0origin/main\0\0"s, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(library::parse_tracking_line(c.line), c.expected) << c.line;
}

// A repository on "main" whose upstream is origin/main, level with it.
struct TrackedRepo {
  GitRepo repo = committed_repo();
  TrackedRepo() {
    repo.add_bare_remote();
    repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
  }
  std::string path() const { return repo.path().string(); }
};

TEST(Tracking, ReadsBranchesFromGit) {
  TrackedRepo t;
  // Neither commit is pushed, so main is 2 ahead of origin/main. loose has no upstream, and its
  // record comes first, in the order of the branch names.
  t.repo.commit("two");
  t.repo.commit("three");
  t.repo.branch("loose");
  auto records = library::branch_tracking(t.path(), "refs/heads");
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(*records, (std::vector<BranchTracking>{{"loose", std::nullopt, 0, 0, false},
                                                   {"main", "origin/main", 2, 0, false}}));
  auto plain = library::branch_tracking((t.repo.path() / "nothing").string(), "refs/heads");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(ErrorKind::notARepo));
}

TEST(Tracking, RepoHeadReadsInProcess) {
  // Before the first commit HEAD already names main, so the branch is known although it has no
  // commit.
  GitRepo unborn;
  EXPECT_EQ(library::repo_head(unborn.path().string()),
            (library::RepoHead{unborn.path().string(), "main", false, false, std::nullopt}));
  GitRepo repo = committed_repo();
  repo.git({"checkout", "-q", "--detach"});
  auto detached = library::repo_head(repo.path().string());
  EXPECT_TRUE(detached.detached);
  EXPECT_FALSE(detached.branch);
  // The main working tree is still detached here, so "feature" can only come from the HEAD of the
  // linked worktree itself.
  LinkedWorktree wt = add_worktree(repo, "feature");
  auto linked = library::repo_head(wt.path.string());
  EXPECT_EQ(linked.branch, "feature");
  EXPECT_EQ(linked.mainPath, repo.path().string());
  // A path without a repository is reported through the missing flag, not as an error.
  auto missing = library::repo_head("/no/such/repo");
  EXPECT_TRUE(missing.missing);
  EXPECT_FALSE(missing.branch);
}

TEST(Tracking, UpdateStoresCountsAndBranch) {
  TrackedRepo t;
  // The entry is stored with a trailing slash while the updates pass the path without one; the two
  // must still match.
  RecordedLibrary lib(with_entries({entry(t.path() + "/")}));
  library::update_tracking(*lib.state, t.path());
  LibraryEntry e = lib.entries().at(0);
  ASSERT_TRUE(e.tracking);
  EXPECT_EQ(e.tracking->ahead, 0u);
  EXPECT_EQ(e.tracking->behind, 0u);
  EXPECT_EQ(e.lastBranch, "main");
  EXPECT_EQ(lib.events(), 1u);

  t.repo.commit("two");
  t.repo.commit("three");
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.entries().at(0).tracking->ahead, 2u);

  t.repo.git({"push", "-q", "origin", "main"});
  // Both commits were pushed and the branch then went back by one, so origin/main has one commit
  // that main lacks: ahead 0, behind 1.
  t.repo.git({"reset", "-q", "--hard", "HEAD~1"});
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.entries().at(0).tracking->ahead, 0u);
  EXPECT_EQ(lib.entries().at(0).tracking->behind, 1u);

  // The same counts again are still a change.
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.events(), 4u);
}

TEST(Tracking, ClearsForDetachedHeadNoUpstreamAndGoneUpstream) {
  TrackedRepo t;
  RecordedLibrary lib(with_entries({entry(t.path())}));
  // Each round first obtains counts, so that the later absence proves a clearing and not a value
  // that was never there. The ASSERT leaves only this lambda, not the test.
  auto refresh_then_clear = [&](const std::function<void()>& change) {
    library::update_tracking(*lib.state, t.path());
    ASSERT_TRUE(lib.entries().at(0).tracking);
    change();
    library::update_tracking(*lib.state, t.path());
    EXPECT_FALSE(lib.entries().at(0).tracking);
  };
  refresh_then_clear([&] { t.repo.git({"checkout", "-q", "--detach"}); });
  EXPECT_EQ(lib.entries().at(0).lastBranch, "main");  // a detached HEAD keeps the last branch
  t.repo.checkout("main");
  refresh_then_clear([&] { t.repo.git({"branch", "-q", "--unset-upstream"}); });
  // Creates a second branch on the remote and makes it the upstream, so that it can be deleted
  // without touching origin/main.
  t.repo.git({"push", "-q", "origin", "main:gone"});
  t.repo.git({"fetch", "-q", "origin"});
  t.repo.git({"branch", "-q", "--set-upstream-to=origin/gone"});
  // Deleting the remote branch is not enough: the pruning fetch removes the local tracking ref,
  // while the branch's upstream setting remains. That combination is a gone upstream.
  refresh_then_clear([&] {
    t.repo.git({"push", "-q", "origin", ":gone"});
    t.repo.git({"fetch", "-q", "--prune", "origin"});
  });
  // Clearing an entry that has no counts changes nothing.
  const auto before = lib.events();
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.events(), before);
}

TEST(Tracking, FailuresAreLoggedAndChangeNothing) {
  LogLines log;
  TempDir gone;
  const std::string missing = (gone / "deleted").string();
  RecordedLibrary lib(with_entries({entry(missing)}));
  library::update_tracking(*lib.state, missing);
  // \x1F separates the message from the error name within the recorded log line.
  EXPECT_EQ(log.count("library tracking failed\x1FnotARepo"), 1);
  EXPECT_EQ(lib.events(), 0u);

  // No entry for the path: git runs, nothing is stored or sent.
  TrackedRepo t;
  // The library holds only the entry for the missing path, so counts read from this repository
  // have nowhere to go.
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.events(), 0u);
}

TEST(Tracking, AnOlderUpdateDoesNotReplaceNewerCounts) {
  TrackedRepo t;
  LibraryEntry e = entry(t.path());
  // The stored time lies later than the time of the update below, so the update counts as the
  // older one. The 9 and 9 stay although git would report 0 and 0, and no event is sent.
  e.tracking = library::StoredTracking{9, 9, "9999-01-01T00:00:00Z"};
  RecordedLibrary lib(with_entries({e}));
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.entries().at(0).tracking, e.tracking);
  EXPECT_EQ(lib.events(), 0u);
}

}  // namespace
}  // namespace vorn::test
