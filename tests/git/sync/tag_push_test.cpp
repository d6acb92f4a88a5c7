// Pushing one tag to a file:// remote: the refusals made before git runs, the tag
// landing under its own name, the remote's other tag, a failing pre-push hook, and a
// slow peer that makes a second network run busy until it is cancelled.

#include "git/sync/tags.hpp"

#include <future>

#include <gtest/gtest.h>

#include "base/paths.hpp"
#include "support/fixtures.hpp"
#include "support/held_repo.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::tags {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;
using test::RecordingGit;
using test::TempDir;
using namespace std::chrono_literals;

// The id keeps git's closing newline, so callers compare it with raw rev-parse output or add "\n"
// themselves. A missing tag makes rev-parse fail and becomes "none".
std::string remote_tag(const GitRepo& remote, const std::string& name) {
  auto got = remote.try_git({"rev-parse", "--verify", "-q", "refs/tags/" + name});
  return got.status == 0 ? got.out : "none";
}

// The last case has both an unknown remote and an unusable name and must report the remote, so the
// remote is checked first. It also shows that remote names are compared with their case.
TEST(PushTag, RefusalsComeBeforeGitRuns) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  // `git tag` refuses a name with a leading dash, so the ref is written directly. As the tag
  // exists, the refusal must come from its name.
  repo.git({"update-ref", "refs/tags/-x", "HEAD"});
  GitRepo& remote = repo.add_bare_remote();
  // This tag exists on the remote alone, so noSuchTag shows that the local repository is the one
  // searched.
  remote.git({"tag", "theirs", "main"});
  RecordingGit git;
  // The recorder goes on the path after the setup, so the calls it lists at the end can only come
  // from push_tag.
  auto scoped = git.on_path();
  NetOps net;
  const std::string path = repo.path().string();
  struct Case {
    std::string remote, name;
    ErrorCode code;
  };
  const std::vector<Case> cases{
      {"origin", "-x", ErrorCode::unusableTagName},
      {"origin", "", ErrorCode::malformedRevision},
      {"origin", "a b", ErrorCode::malformedRevision},
      {"origin", "theirs", ErrorCode::noSuchTag},
      {"Origin", "-x", ErrorCode::unknownRemote},
  };
  for (const Case& c : cases) {
    auto pushed = push_tag(net::NetContext(net), path, test::opened(path), c.remote, c.name);
    ASSERT_FALSE(pushed) << c.name;
    EXPECT_TRUE(pushed.error().is(c.code)) << c.remote << " " << c.name << ": " << pushed.error().message();
  }
  EXPECT_EQ(git.repo_calls(), "");
}

TEST(PushTag, LandsUnderItsOwnNameAndAnotherTagThereIsTagExists) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first");
  GitRepo& remote = repo.add_bare_remote();
  repo.tag("v1", "release");
  repo.commit("second");
  repo.git({"tag", "v2"});
  // v2 names the first commit on the remote and the second one here, so pushing it would have to
  // move the remote's tag.
  remote.git({"tag", "v2", first});
  NetOps net;
  const std::string path = repo.path().string();

  auto landed = push_tag(net::NetContext(net), path, test::opened(path), "origin", "v1");
  ASSERT_TRUE(landed) << landed.error().message();
  // The ref is not peeled on either side, so for an annotated tag this compares the tag objects
  // and not just the commits they name.
  EXPECT_EQ(remote_tag(remote, "v1"), repo.git({"rev-parse", "refs/tags/v1"}));

  auto taken = push_tag(net::NetContext(net), path, test::opened(path), "origin", "v2");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().is(ErrorKind::tagExists)) << taken.error().message();
  EXPECT_EQ(remote_tag(remote, "v2"), first + "\n");

  // Installed only now, because it would have stopped the two pushes above too. git runs pre-push
  // before it sends refs, so exit 1 leaves the remote without v3.
  test::write_script(repo.path() / ".git" / "hooks" / "pre-push", "echo 'tags are frozen' >&2\nexit 1\n");
  repo.git({"tag", "v3"});
  auto hooked = push_tag(net::NetContext(net), path, test::opened(path), "origin", "v3");
  ASSERT_FALSE(hooked);
  EXPECT_TRUE(hooked.error().is(ErrorKind::hookFailed)) << hooked.error().message();
  EXPECT_EQ(remote_tag(remote, "v3"), "none");
  EXPECT_TRUE(net.snapshot().empty());
}

TEST(PushTag, ASlowPeerMakesTheNextRunBusyUntilCancelled) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first");
  repo.add_bare_remote();
  repo.git({"tag", "v1"});
  TempDir dir;
  const fs::path pids = dir.path() / "pids";
  // The peer records itself and waits for a file that never comes.
  const fs::path peer = test::write_script(
      dir.path() / "peer", "echo $$ >> '" + pids.string() + "'\nwhile [ ! -e '" + (dir.path() / "never").string() +
                               "' ]; do sleep 0.05; done\nexec git-receive-pack \"$@\"\n");
  // A push starts receive-pack on the remote side, so replacing that program is enough to hold it
  // up.
  repo.git({"config", "remote.origin.receivepack", peer.string()});
  NetOps net;
  const std::string path = repo.path().string();

  auto running = std::async(std::launch::async, [&] { return push_tag(net::NetContext(net), path, test::opened(path), "origin", "v1"); });
  const auto started = test::wait_for_pids(pids, 1, 30s);
  ASSERT_EQ(started.size(), 1u);
  // This call has to return while the first push is still blocked. If it queued instead, the test
  // would hang, since the cancel comes only afterwards.
  auto busy = push_tag(net::NetContext(net), path, test::opened(path), "origin", "v1");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << busy.error().message();
  // The key is made from the canonical path, and a true result shows that the running push was
  // found under it.
  EXPECT_TRUE(net.cancel(OpKey::repo(*paths::canonicalize(repo.path()))));
  auto cancelled = running.get();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled)) << cancelled.error().message();
  EXPECT_TRUE(test::wait_gone(started[0]));
}

}  // namespace
}  // namespace vorn::git::tags
