// Switching on real repositories with a recording git first on PATH: the words each
// entry point gives git, a failing git whose switch still happened, and the reading
// of failed branch commands.

#include "git/branch/switch.hpp"

#include <gtest/gtest.h>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::ops {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::IsolatedHome;

// Reads the file itself instead of asking git, so the text tells the two states apart: "ref:
// refs/heads/side" on a branch, a bare commit id when detached.
std::string head_text(const GitRepo& repo) {
  std::string text = test::read_file(repo.path() / ".git/HEAD");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Turns success into "ok" and a failure into the name of its kind, so that a mismatch prints
// readable words.
std::string error_kind(const Status& status) {
  return status ? std::string("ok") : std::string(status.error().kind().name());
}

TEST(Switch, EntryPointsGiveTheirWords) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  repo.branch("side");
  repo.add_bare_remote();
  repo.git({"fetch", "-q", "origin"});
  const std::string at = "-C " + repo.path().string() + " switch -q ";
  // The recorder goes on PATH after the setup. `path` is kept in a variable for the rest of the
  // test, as the switches below must find the recorder first.
  test::RecordingGit git;
  auto path = git.on_path();

  ASSERT_EQ(error_kind(switch_branch(repo.path(), "side", "refs/heads/side")), "ok");
  EXPECT_TRUE(git.ran(at + "-- side")) << git.calls();
  EXPECT_EQ(head_text(repo), "ref: refs/heads/side");

  // The commit is given twice: as the word git receives and, parsed, as the id HEAD is expected to
  // hold afterwards.
  ASSERT_EQ(error_kind(switch_detach(repo.path(), first, *parse_sha(first))), "ok");
  EXPECT_TRUE(git.ran(at + "--detach -- " + first)) << git.calls();
  EXPECT_EQ(head_text(repo), first);

  // By default git sets up tracking when a branch starts from a remote one, so leaving it out
  // takes an explicit option.
  ASSERT_EQ(error_kind(switch_create_no_track(repo.path(), "loose", "refs/remotes/origin/main", "refs/heads/loose")),
            "ok");
  EXPECT_TRUE(git.ran(at + "-c loose --no-track -- refs/remotes/origin/main")) << git.calls();
  EXPECT_EQ(head_text(repo), "ref: refs/heads/loose");
  // `git config` exits with a nonzero status for a key that is not set, which is the wanted result
  // here.
  EXPECT_FALSE(repo.try_git({"config", "branch.loose.remote"}).status == 0);

  ASSERT_EQ(error_kind(switch_create_tracking(repo.path(), "follow", "refs/remotes/origin/main", "refs/heads/follow")),
            "ok");
  EXPECT_TRUE(git.ran(at + "-c follow --track -- refs/remotes/origin/main")) << git.calls();
  EXPECT_EQ(head_text(repo), "ref: refs/heads/follow");
  // The upstream is stored under its name on the remote, refs/heads/main, not as the
  // refs/remotes/origin/main that was passed in.
  EXPECT_EQ(repo.git({"config", "branch.follow.merge"}), "refs/heads/main\n");
}

TEST(Switch, FailingHookAfterTheSwitchIsSuccess) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  repo.branch("side");
  // Git runs this hook once HEAD has already moved, and the hook's exit status becomes that of
  // `git switch`. A nonzero status therefore does not prove that the switch failed.
  test::write_script(repo.path() / ".git/hooks/post-checkout", "echo 'hook says no' >&2\nexit 1\n");

  EXPECT_EQ(error_kind(switch_branch(repo.path(), "side", "refs/heads/side")), "ok");
  EXPECT_EQ(head_text(repo), "ref: refs/heads/side");
  // Detaching at the commit HEAD is on: git fails on the hook, HEAD is detached there.
  EXPECT_EQ(error_kind(switch_detach(repo.path(), first, *parse_sha(first))), "ok");
  EXPECT_EQ(head_text(repo), first);
  // HEAD is already detached at the commit, so nothing moves. The state after the run decides, not
  // whether it changed.
  EXPECT_EQ(error_kind(switch_detach(repo.path(), first, *parse_sha(first))), "ok");

  // The hook fails, but HEAD is not what the caller expected: git's failure stands.
  repo.try_git({"switch", "-q", "main"});
  // The switch to side does take place, but the caller names another branch, so HEAD cannot excuse
  // the exit status and the hook's text is passed on.
  auto other = switch_to(repo.path(), {"--", "side"}, ExpectedHead::branch("refs/heads/elsewhere"));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(ErrorKind::git));
  EXPECT_NE(other.error().text().find("hook says no"), std::string::npos) << other.error().text();
}

TEST(Switch, SymbolicHeadNeverMatchesACommitAndUnbornMatchesItsName) {
  IsolatedHome home;
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  // HEAD is main at that very commit, and git fails: no match.
  auto symbolic = switch_to(repo.path(), {"--", "no-such-branch"}, ExpectedHead::commit(*parse_sha(first)));
  // main points at the expected commit, but a HEAD that names a branch is not a detached one.
  // Accepting it would report a detach that did not happen.
  ASSERT_FALSE(symbolic);
  EXPECT_TRUE(symbolic.error().is(ErrorKind::git)) << symbolic.error().message();
  EXPECT_EQ(head_text(repo), "ref: refs/heads/main");

  GitRepo unborn;
  // In a repository without commits HEAD still names refs/heads/main. Git fails because "nowhere"
  // does not exist, yet HEAD is as expected, so the answer is "ok".
  EXPECT_EQ(error_kind(switch_to(unborn.path(), {"--", "nowhere"}, ExpectedHead::branch("refs/heads/main"))), "ok");
  // "mai" is a mere beginning of the name and must not match.
  EXPECT_EQ(error_kind(switch_to(unborn.path(), {"--", "nowhere"}, ExpectedHead::branch("refs/heads/mai"))), "git");
  EXPECT_EQ(error_kind(switch_to(unborn.path(), {"--", "nowhere"}, ExpectedHead::commit(*parse_sha(first)))), "git");
}

TEST(Switch, RealFailuresAreClassified) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.branch("side");
  repo.checkout("side");
  // side changes a.txt, so a later switch to it collides with a local edit of that file.
  repo.commit("side edit", {{"a.txt", "side\n"}});
  repo.checkout("main");
  const std::string start = repo.head();

  EXPECT_EQ(error_kind(switch_create_no_track(repo.path(), "side", start, "refs/heads/side")), "branchExists");
  // side exists as a ref, so nothing can be created beneath it; this counts as branchExists just
  // like the equal name above.
  EXPECT_EQ(error_kind(switch_create_no_track(repo.path(), "side/deeper", start, "refs/heads/side/deeper")),
            "branchExists");
  EXPECT_EQ(error_kind(switch_create_no_track(repo.path(), "bad..name", start, "refs/heads/bad..name")),
            "invalidRefName");
  test::write_file(repo.path() / "a.txt", "mine\n");
  EXPECT_EQ(error_kind(switch_branch(repo.path(), "side", "refs/heads/side")), "localChanges");
  EXPECT_EQ(test::read_file(repo.path() / "a.txt"), "mine\n");
  // The edit must be undone first, or the next switch could still fail with localChanges and say
  // nothing about the lock.
  repo.git({"checkout", "--", "a.txt"});
  // Git creates this file while it changes the index and gives up when it is already there.
  test::write_file(repo.path() / ".git/index.lock", "");
  EXPECT_EQ(error_kind(switch_branch(repo.path(), "side", "refs/heads/side")), "repoBusy");
  EXPECT_EQ(head_text(repo), "ref: refs/heads/main");
}

TEST(Switch, ClassifyTableFirstHitDecides) {
  struct Case {
    std::string err;
    std::string kind;
  };
  const Case cases[] = {
      {"error: Your local changes to the following files would be overwritten by checkout:\n\ta.txt\n", "localChanges"},
      {"fatal: 'x' is not a valid branch name\n", "invalidRefName"},
      {"fatal: a branch named 'x' already exists\n", "branchExists"},
      {"fatal: cannot lock ref 'refs/heads/a': 'refs/heads/a/b' exists; cannot create 'refs/heads/a'\n", "branchExists"},
      {"error: The branch 'y' is not fully merged.\n", "branchNotMerged"},
      // Local changes come first, whatever else the text says.
      {"error: 'x' is not a valid branch name\nerror: untracked working tree files would be overwritten\n", "localChanges"},
      {"fatal: Unable to create '/r/.git/index.lock': File exists.\n", "repoBusy"},
      {"fatal: invalid reference: nope\n", "git"},
  };
  // Each text is passed as the error output of a run with exit code 128 and empty standard output,
  // so the text alone decides the kind.
  for (const auto& c : cases) {
    const CommandError error = classify_branch_failure({128, "", c.err});
    EXPECT_EQ(error.kind().name(), c.kind) << c.err;
    // A recognised kind says enough by itself and carries no text. The two kinds left out here are
    // not held to that.
    if (c.kind != "git" && c.kind != "repoBusy") {
      EXPECT_EQ(error.text(), "") << c.err;
    }
  }
  // The general kind keeps what git said, with the surrounding blanks trimmed, and the exit code
  // unchanged: 3 in, 3 out.
  const CommandError generic = classify_branch_failure({3, "", "  fatal: something else\n"});
  EXPECT_EQ(generic.text(), "fatal: something else");
  EXPECT_EQ(generic.exit_code(), 3);
}

}  // namespace
}  // namespace vorn::git::ops
