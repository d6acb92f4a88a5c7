// Upstreams set and removed on real repositories, the refusals that come before the
// lock, and the remote command runner's failures with URLs hidden.

#include "git/sync/upstreams.hpp"

#include <gtest/gtest.h>

#include "git/remotes/remote_config.hpp"
#include "support/fixtures.hpp"
#include "support/held_repo.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::upstreams {
namespace {

using test::GitRepo;
using test::IsolatedHome;
using test::RecordingGit;

// `git config --get` exits with an error for a key that is not set, which becomes "unset". A value
// that is set keeps git's newline, hence "o\n" in the comparisons.
std::string config_value(const GitRepo& repo, const std::string& key) {
  auto got = repo.try_git({"config", "--get", key});
  return got.status == 0 ? got.out : "unset";
}

// Checked before the lock is waited for, so they are told while it is held elsewhere.
TEST(Upstreams, RequestsThatNeedNoRepositoryAreRefusedWithoutOne) {
  struct Case {
    std::string branch, upstream;
    ErrorCode code;
  };
  // The upstream has to be a full ref name: `origin/main` is malformed, while refs/tags/v and
  // refs/heads/main are well formed but lie outside refs/remotes/. The branch names "@", "-" and
  // "-x" are refused as unusable although the upstream beside them is acceptable.
  const std::vector<Case> cases{
      {"main", "origin/main", ErrorCode::malformedRevision},
      {"main", "refs/tags/v", ErrorCode::upstreamNotRemote},
      {"main", "refs/heads/main", ErrorCode::upstreamNotRemote},
      {"@", "refs/remotes/o/main", ErrorCode::unusableBranchName},
      {"-", "refs/remotes/o/main", ErrorCode::unusableBranchName},
      {"-x", "refs/remotes/o/main", ErrorCode::unusableBranchName},
      {"", "refs/remotes/o/main", ErrorCode::malformedRevision},
  };
  for (const Case& c : cases) {
    auto set = check_set_upstream({c.branch, c.upstream});
    ASSERT_FALSE(set) << c.branch << " " << c.upstream;
    EXPECT_TRUE(set.error().is(c.code)) << c.branch << " " << c.upstream << ": " << set.error().message();
  }
  auto unset = check_unset_upstream("@");
  ASSERT_FALSE(unset);
  EXPECT_TRUE(unset.error().is(ErrorCode::unusableBranchName));
}

TEST(Upstreams, MissingRefsAndAMissingUpstreamStopBeforeGitWrites) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  repo.add_bare_remote("o");
  const std::string path = repo.path().string();
  // Put on the path after the setup, so commands run by the fixture are not among the recorded
  // calls.
  RecordingGit git;
  auto scoped = git.on_path();
  RepoLocks locks;

  auto gone = set_upstream(test::held(locks, path), {"main", "refs/remotes/o/gone"});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(ErrorCode::noSuchRemoteBranch));
  auto no_branch = set_upstream(test::held(locks, path), {"nope", "refs/remotes/o/main"});
  ASSERT_FALSE(no_branch);
  EXPECT_TRUE(no_branch.error().is(ErrorCode::noSuchBranch));
  EXPECT_EQ(git.repo_calls(), "");

  auto none = unset_upstream(test::held(locks, path), "main");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(ErrorCode::noUpstream));
  // A weaker check than the one above: git may run here, but no call may contain the word
  // `branch`. That rules out `git branch` and also a `git config` call that names a branch.main
  // key.
  EXPECT_EQ(git.repo_calls().find("branch"), std::string::npos) << git.repo_calls();
}

TEST(Upstreams, SetThenUnsetChangesTheBranchConfiguration) {
  IsolatedHome home;
  GitRepo repo;
  const std::string head = repo.commit("first");
  repo.add_bare_remote("o");
  // The fetch makes sure that refs/remotes/o/main exists; without that ref set_upstream would stop
  // with noSuchRemoteBranch.
  repo.git({"fetch", "-q", "o"});
  const std::string path = repo.path().string();
  RepoLocks locks;

  auto set = set_upstream(test::held(locks, path), {"main", "refs/remotes/o/main"});
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->head, head);
  // The one ref refs/remotes/o/main is stored as two settings: the remote `o`, and the branch
  // under the name it has on that remote, refs/heads/main.
  EXPECT_EQ(config_value(repo, "branch.main.remote"), "o\n");
  EXPECT_EQ(config_value(repo, "branch.main.merge"), "refs/heads/main\n");

  auto unset = unset_upstream(test::held(locks, path), "main");
  ASSERT_TRUE(unset) << unset.error().message();
  EXPECT_EQ(config_value(repo, "branch.main.remote"), "unset");
  // Removing an upstream is not idempotent: a second call reports noUpstream instead of succeeding
  // quietly.
  auto again = unset_upstream(test::held(locks, path), "main");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrorCode::noUpstream));
}

TEST(RemoteCommand, FailuresHideUrlsAndAddingAnExistingRemoteIsItsOwnError) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  repo.git({"remote", "add", "o", "/srv/o.git"});
  const std::string secret = "/nowhere/secret-u.git";

  // git names the missing repository twice.
  auto hidden = remotes::run_remote_command(repo.path(), {"submodule", "add", secret}, {"", secret});
  ASSERT_FALSE(hidden);
  ASSERT_TRUE(hidden.error().is(ErrorKind::git));
  EXPECT_EQ(hidden.error().text().find(secret), std::string::npos) << hidden.error().text();
  const std::string& text = hidden.error().text();
  const std::size_t first = text.find("<url>");
  ASSERT_NE(first, std::string::npos) << text;
  // Adding 5 steps over the first `<url>`, so this search must find another one: every mention has
  // to be replaced, not just the first.
  EXPECT_NE(text.find("<url>", first + 5), std::string::npos) << text;
  EXPECT_NE(hidden.error().exit_code(), 0);

  // The same failure without the address in the list must show it. This proves that git's text
  // really contains it, so the check above has something to hide.
  auto shown = remotes::run_remote_command(repo.path(), {"submodule", "add", secret}, {""});
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().text().find(secret), std::string::npos);

  auto exists = remotes::run_remote_command(repo.path(), {"remote", "add", "o", "/srv/other.git"}, {});
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().is(ErrorKind::remoteExists));

  repo.git({"remote", "add", "p", "/srv/p.git"});
  // git says "already exists" here as well, but remoteExists is kept for `remote add`; a rename
  // onto a taken name stays a plain git error with its text.
  auto renamed = remotes::run_remote_command(repo.path(), {"remote", "rename", "p", "o"}, {});
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is(ErrorKind::git)) << renamed.error().message();
  EXPECT_NE(renamed.error().text().find("already exists"), std::string::npos);

  // Also shows that the refused rename left `p` in place, as this one would fail otherwise.
  EXPECT_TRUE(remotes::run_remote_command(repo.path(), {"remote", "rename", "p", "q"}, {}));
}

}  // namespace
}  // namespace vorn::git::upstreams
