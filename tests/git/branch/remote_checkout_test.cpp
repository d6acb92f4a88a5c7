// The branch-name helpers of checking out a remote branch, on real repositories.

#include "git/branch/remote_checkout.hpp"

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace vorn::git::ops {
namespace {

using test::GitRepo;
using test::IsolatedHome;

// Puts the ref name or the name of the error kind into one string, so a wrong result of either
// sort shows up in the same comparison.
std::string outcome(const Result<std::string>& ref) {
  return ref ? *ref : std::string(ref.error().kind().name());
}

TEST(RemoteCheckoutNames, LocalBranchRef) {
  EXPECT_EQ(outcome(local_branch_ref("feature/x")), "refs/heads/feature/x");
  EXPECT_EQ(outcome(local_branch_ref("@")), "unusableBranchName");
  EXPECT_EQ(outcome(local_branch_ref("-x")), "unusableBranchName");
  EXPECT_EQ(outcome(local_branch_ref("")), "malformedRevision");
  EXPECT_EQ(outcome(local_branch_ref("a..b")), "malformedRevision");
  // The length is given so that the NUL reaches the check; without it the name would be the valid
  // "a".
  EXPECT_EQ(outcome(local_branch_ref(std::string("a\0b", 3))), "malformedRevision");
  EXPECT_TRUE(same_name("refs/heads/a", "refs/heads/a"));
  // Names are compared whole; a common beginning is not a match.
  EXPECT_FALSE(same_name("refs/heads/a", "refs/heads/ab"));
}

TEST(RemoteCheckoutNames, TracksRemoteFollowsConfigurationAndRefspecs) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.add_bare_remote();
  repo.git({"fetch", "-q", "origin"});
  // `--track` writes branch.follow.remote and branch.follow.merge, the two settings that the cases
  // below depend on.
  repo.git({"branch", "-q", "--track", "follow", "origin/main"});
  repo.branch("loose");
  // An error is recorded as a test failure and also returned as false, so the cases that expect
  // false cannot pass because of one.
  const auto tracks = [&](const std::string& branch, const std::string& remote) {
    auto answer = tracks_remote(repo.path(), branch, remote);
    EXPECT_TRUE(answer) << answer.error().message();
    return answer && *answer;
  };
  EXPECT_TRUE(tracks("refs/heads/follow", "refs/remotes/origin/main"));
  EXPECT_FALSE(tracks("refs/heads/follow", "refs/remotes/origin/mai"));
  EXPECT_FALSE(tracks("refs/heads/loose", "refs/remotes/origin/main"));
  EXPECT_FALSE(tracks("refs/heads/missing", "refs/remotes/origin/main"));

  // The remote's fetch refspec maps the upstream, not the remote's name.
  repo.git({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/mirror/*"});
  // The new refspec turns refs/heads/main into refs/remotes/mirror/main. Nothing was fetched
  // since, so the answer comes from the mapping and not from an existing ref.
  EXPECT_TRUE(tracks("refs/heads/follow", "refs/remotes/mirror/main"));
  EXPECT_FALSE(tracks("refs/heads/follow", "refs/remotes/origin/main"));

  // The user's own configuration counts too.
  repo.git({"config", "--unset", "branch.follow.remote"});
  // branch.follow.merge is still set, but without a remote it is not enough.
  EXPECT_FALSE(tracks("refs/heads/follow", "refs/remotes/mirror/main"));
  test::git(home.home(), {"config", "--global", "branch.follow.remote", "origin"});
  EXPECT_TRUE(tracks("refs/heads/follow", "refs/remotes/mirror/main"));

  // A name that cannot be a branch is an error, whereas a merely missing branch above answers
  // false.
  auto refused = tracks_remote(repo.path(), "refs/heads/a..b", "refs/remotes/origin/main");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::unusableBranchName));
}

}  // namespace
}  // namespace vorn::git::ops
