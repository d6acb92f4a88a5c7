// checkout_remote through vorn-harness against a file:// bare remote, with a recording
// git wrapper first on PATH where the words git received matter.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace checkout_remote_harness {

using nlohmann::json;

// Strips trailing newlines and nothing else, so git's one-line answers can be compared or spliced
// into later arguments. A text made only of newlines comes back empty, because the loop tests for
// that before it reads the last character.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A repository whose origin is a file:// bare remote with branch "feature" one
// commit past main's base.
struct Remote {
  // The order of these fields matters: path is initialised from repo and at from path, so repo has
  // to be declared first. The at prefix is what the recorded calls are expected to start with.
  GitRepo repo;
  std::string path = repo.path().string();
  std::string at = "-C " + path + " ";
  std::string base, feature;
  Remote() {
    base = repo.commit("base", {{"f.txt", "base\n"}, {"e.txt", "e\n"}});
    repo.add_bare_remote();
    repo.git({"remote", "set-url", "origin", "file://" + repo.remote()->path().string()});
    // HEAD returns to its branch after this commit, so no local feature exists yet. A test that
    // wants one calls track or makes the branch itself.
    feature = commit_on(base, "feature one", {{"g.txt", "one\n"}});
    publish(feature);
  }
  // A commit on top of `parent`, made on a detached HEAD; HEAD comes back after.
  std::string commit_on(const std::string& parent, const std::string& message,
                        const std::map<std::string, std::string>& files) {
    // This prints the branch name, or the literal word HEAD when HEAD is already detached. In the
    // detached case the checkout below goes to parent, not to the commit HEAD was on.
    const std::string back = trimmed(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}));
    repo.git({"checkout", "-q", "--detach", parent});
    const std::string id = repo.commit(message, files);
    repo.git({"checkout", "-q", back == "HEAD" ? parent : back});
    return id;
  }
  // origin's feature set to the commit (forced), then fetched.
  void publish(const std::string& id) {
    // Pushing a bare commit id needs no local branch and moves none, so origin can be changed
    // while the local feature stays behind. The force allows an id that does not descend from the
    // old one.
    repo.git({"push", "-q", "-f", "origin", id + ":refs/heads/feature"});
    repo.git({"fetch", "-q", "origin"});
  }
  // A local feature tracking origin/feature at the commit.
  void track(const std::string& id) {
    // Git refuses to force-move a branch that is checked out, so feature must not be current here.
    // The upstream can be set only once publish has created origin/feature.
    repo.git({"branch", "-q", "-f", "feature", id});
    repo.git({"branch", "-q", "--set-upstream-to=origin/feature", "feature"});
  }
  std::string local() const { return trimmed(repo.git({"rev-parse", "refs/heads/feature"})); }
  json args(const std::string& mode, bool stash = false, const std::string& name = "feature") const {
    return {{"path", path}, {"req", {{"remote", "origin"}, {"name", name}, {"mode", mode}, {"stash", stash}}}};
  }
};

// Tests compare a whole outcome with this one-key object, so an outcome with extra fields fails
// the comparison too.
json kind(const std::string& k) { return {{"kind", k}}; }

TEST(CheckoutRemoteHarness, MissingBranchIsCreatedTrackingInsideTheStash) {
  IsolatedHome home;
  Remote r;
  // The edit touches e.txt while feature adds only g.txt, so the stashed change can come back
  // without a conflict.
  write_file(r.repo.path() / "e.txt", "edited\n");
  RecordingGit git;
  HarnessProcess h(git.env());
  json answer = h.ok(h.call("checkout_remote", r.args("auto", true)));
  EXPECT_TRUE(git.ran(r.at + "stash push --include-untracked -m VORN: checkout")) << git.calls();
  EXPECT_TRUE(git.ran(r.at + "switch -q -c feature --track -- refs/remotes/origin/feature")) << git.calls();
  EXPECT_EQ(answer["outcome"], kind("upToDate"));
  EXPECT_EQ(answer["head"], r.feature);
  // A null keptStash, the edited text back in e.txt and an empty stash list together show that the
  // stash was applied again and dropped.
  EXPECT_TRUE(answer["keptStash"].is_null());
  EXPECT_EQ(answer["status"]["branch"], "feature");
  EXPECT_EQ(read_file(r.repo.path() / "e.txt"), "edited\n");
  EXPECT_EQ(r.repo.git({"stash", "list"}), "");
  EXPECT_EQ(r.repo.git({"config", "branch.feature.merge"}), "refs/heads/feature\n");
}

TEST(CheckoutRemoteHarness, RefusalsChangeNothing) {
  IsolatedHome home;
  Remote r;
  // Written with update-ref so that both odd names exist as remote branches. Their refusal is then
  // about the name, while -y, with the same dash but no ref, is answered noSuchRemoteBranch:
  // existence is decided first.
  r.repo.git({"update-ref", "refs/remotes/origin/@", r.feature});
  r.repo.git({"update-ref", "refs/remotes/origin/-x", r.feature});
  RecordingGit git;
  HarnessProcess h(git.env());
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("auto", false, "@")))["kind"], "unusableBranchName");
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("auto", false, "-x")))["kind"], "unusableBranchName");
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("auto", false, "-y")))["kind"], "noSuchRemoteBranch");
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("auto", false, "gone")))["kind"], "noSuchRemoteBranch");
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("auto", false, "a..b")))["kind"], "malformedRevision");
  // A bad mode is turned away while the arguments are decoded, so the answer carries "reject"
  // instead of an error kind.
  json unknown = h.answer(h.call("checkout_remote", r.args("merge")));
  EXPECT_EQ(unknown["reject"], "invalid args `req` for command `checkout_remote`: unknown variant `merge`, expected "
                               "one of `auto`, `rebase`, `reset`")
      << unknown.dump();

  // A local branch of that name without upstream, or with another one.
  r.repo.branch("feature", r.base);
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("reset")))["kind"], "branchExists");
  r.repo.git({"branch", "-q", "--set-upstream-to=origin/main", "feature"});
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("reset")))["kind"], "branchExists");
  // Nothing was cleared since the recorder started, so this covers every refusal above. The
  // fixture's own branch commands are not expected to show up in it.
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(r.local(), r.base);

  // Checked out in another work tree.
  r.track(r.base);
  const TempDir elsewhere;
  r.repo.git({"worktree", "add", "-q", (elsewhere / "wt").string(), "feature"});
  git.clear();
  EXPECT_EQ(h.err(h.call("checkout_remote", r.args("reset")))["kind"], "branchInWorktree");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(r.local(), r.base);
}

TEST(CheckoutRemoteHarness, EqualBehindAndContained) {
  IsolatedHome home;
  Remote r;
  RecordingGit git;
  HarnessProcess h(git.env());

  // Equal and not checked out: a plain switch.
  r.track(r.feature);
  json equal = h.ok(h.call("checkout_remote", r.args("auto", true)));
  EXPECT_TRUE(git.ran(r.at + "switch -q -- feature")) << git.calls();
  EXPECT_EQ(equal["outcome"], kind("upToDate"));
  EXPECT_EQ(equal["status"]["branch"], "feature");

  // Equal and current: no git that changes anything, no stash even with "stash".
  write_file(r.repo.path() / "e.txt", "edited\n");
  git.clear();
  json again = h.ok(h.call("checkout_remote", r.args("auto", true)));
  EXPECT_EQ(again["outcome"], kind("upToDate"));
  EXPECT_EQ(git.calls().find("stash"), std::string::npos) << git.calls();
  EXPECT_EQ(git.calls().find("switch"), std::string::npos) << git.calls();
  // Drops the edit so that commit_on below starts from a clean work tree.
  r.repo.git({"checkout", "--", "e.txt"});

  // Behind and current: a fast-forward-only merge.
  const std::string two = r.commit_on(r.feature, "feature two", {{"g.txt", "two\n"}});
  r.publish(two);
  git.clear();
  json merged = h.ok(h.call("checkout_remote", r.args("auto")));
  EXPECT_TRUE(git.ran(r.at + "merge --ff-only --no-autostash -- " + two)) << git.calls();
  EXPECT_EQ(merged["outcome"], kind("fastForwarded"));
  EXPECT_EQ(merged["head"], two);

  // Behind and not checked out: switch -C at the remote commit.
  const std::string three = r.commit_on(two, "feature three", {{"g.txt", "three\n"}});
  r.publish(three);
  r.repo.checkout("main");
  git.clear();
  json switched = h.ok(h.call("checkout_remote", r.args("auto")));
  // One command both moves feature from two to three and checks it out, so no separate branch
  // update is expected.
  EXPECT_TRUE(git.ran(r.at + "switch -q -C feature -- " + three)) << git.calls();
  EXPECT_EQ(switched["outcome"], kind("fastForwarded"));
  EXPECT_EQ(switched["status"]["branch"], "feature");
  EXPECT_EQ(r.local(), three);

  // Ahead of the remote, which is contained: up to date.
  const std::string four = r.repo.commit("local four", {{"g.txt", "four\n"}});
  git.clear();
  EXPECT_EQ(h.ok(h.call("checkout_remote", r.args("rebase")))["outcome"], kind("upToDate"));
  EXPECT_EQ(git.calls().find("switch"), std::string::npos) << git.calls();
  EXPECT_EQ(r.local(), four);
}

TEST(CheckoutRemoteHarness, DivergedByMode) {
  IsolatedHome home;
  RecordingGit git;
  HarnessProcess h(git.env());
  struct Diverged {
    Remote r;
    std::string mine, theirs;
    explicit Diverged(const std::string& their_file = "h.txt") {
      // Leaves feature and origin/feature forked at r.feature: one local commit, "mine", against
      // two remote ones, "theirs one" and "theirs". That fork is still part of origin's history,
      // so it does not count as rewritten.
      r.track(r.feature);
      mine = r.commit_on(r.feature, "mine", {{"m.txt", "mine\n"}});
      r.repo.git({"branch", "-q", "-f", "feature", mine});
      const std::string first = r.commit_on(r.feature, "theirs one", {{"t.txt", "t\n"}});
      theirs = r.commit_on(first, "theirs", {{their_file, "theirs\n"}});
      r.publish(theirs);
    }
  };

  {
    Diverged d;
    git.clear();
    // Stashing is requested, yet the answer is a question, so the branch, HEAD and the work tree
    // must all stay as they were.
    json ask = h.ok(h.call("checkout_remote", d.r.args("auto", true)));
    EXPECT_EQ(ask["outcome"], json({{"kind", "needsChoice"}, {"rewritten", false}, {"local", 1}, {"remote", 2}}));
    EXPECT_EQ(d.r.local(), d.mine);
    EXPECT_EQ(ask["status"]["branch"], "main");
    EXPECT_EQ(git.calls().find("stash"), std::string::npos) << git.calls();
  }
  {
    Diverged d;
    json reset = h.ok(h.call("checkout_remote", d.r.args("reset")));
    EXPECT_EQ(reset["outcome"], kind("reset"));
    EXPECT_EQ(d.r.local(), d.theirs);
    EXPECT_EQ(reset["status"]["branch"], "feature");
    // Current this time: git's keeping reset.
    d.r.repo.git({"reset", "-q", "--hard", d.mine});
    git.clear();
    EXPECT_EQ(h.ok(h.call("checkout_remote", d.r.args("reset")))["outcome"], kind("reset"));
    EXPECT_TRUE(git.ran(d.r.at + "reset -q --keep " + d.theirs)) << git.calls();
    EXPECT_EQ(d.r.local(), d.theirs);
  }
  {
    Diverged d;
    git.clear();
    json rebased = h.ok(h.call("checkout_remote", d.r.args("rebase")));
    // Given the branch as its last argument, git rebase checks feature out before replaying, so no
    // separate switch is needed from main.
    EXPECT_TRUE(git.ran(d.r.at + "rebase --no-autostash -- " + d.theirs + " feature")) << git.calls();
    EXPECT_EQ(rebased["outcome"], kind("rebased"));
    // The parent of the new tip being theirs shows that exactly one commit was replayed on top of
    // the remote.
    EXPECT_EQ(trimmed(d.r.repo.git({"rev-parse", "feature~1"})), d.theirs);
    EXPECT_EQ(rebased["status"]["branch"], "feature");
    EXPECT_EQ(trimmed(d.r.repo.git({"log", "-1", "--format=%s", "feature"})), "mine");
  }
  {
    Diverged d("m.txt");  // both add m.txt: the rebase stops
    // A rebase halted by a conflict is a successful answer with its own outcome, not an error, and
    // the status reports the rebase still in progress.
    json stopped = h.ok(h.call("checkout_remote", d.r.args("rebase")));
    EXPECT_EQ(stopped["outcome"], kind("stopped"));
    EXPECT_EQ(stopped["status"]["operation"], "rebase");
  }
}

TEST(CheckoutRemoteHarness, RewrittenRemote) {
  IsolatedHome home;
  RecordingGit git;
  HarnessProcess h(git.env());
  {  // No commits of its own since the fork point: reset in every mode.
    Remote r;
    r.track(r.feature);
    // Built on base instead of r.feature, so origin's new history no longer contains the commit
    // the local branch points at.
    const std::string replaced = r.commit_on(r.base, "replaced", {{"g.txt", "replaced\n"}});
    r.publish(replaced);
    json reset = h.ok(h.call("checkout_remote", r.args("auto")));
    EXPECT_EQ(reset["outcome"], kind("reset"));
    EXPECT_EQ(r.local(), replaced);
  }
  {  // Own commits: asked with "rewritten", rebased from the fork point when chosen.
    Remote r;
    r.track(r.feature);
    const std::string mine = r.commit_on(r.feature, "mine", {{"m.txt", "mine\n"}});
    r.repo.git({"branch", "-q", "-f", "feature", mine});
    const std::string other = r.commit_on(r.base, "other", {{"o.txt", "o\n"}});
    const std::string replaced = r.commit_on(other, "replaced", {{"g.txt", "replaced\n"}});
    r.publish(replaced);
    json ask = h.ok(h.call("checkout_remote", r.args("auto")));
    // Local is 1 although feature has two commits past base: "feature one" came from the old
    // remote, so only "mine" counts. Remote is 2 for "other" and "replaced".
    EXPECT_EQ(ask["outcome"], json({{"kind", "needsChoice"}, {"rewritten", true}, {"local", 1}, {"remote", 2}}));
    git.clear();
    json rebased = h.ok(h.call("checkout_remote", r.args("rebase")));
    // With r.feature as the lower limit, only "mine" is replayed. Without it "feature one" would
    // be replayed too and clash with "replaced", since both add g.txt with different text.
    EXPECT_TRUE(git.ran(r.at + "rebase --no-autostash --onto " + replaced + " -- " + r.feature + " feature"))
        << git.calls();
    EXPECT_EQ(rebased["outcome"], kind("rebased"));
    EXPECT_EQ(trimmed(r.repo.git({"rev-parse", "feature~1"})), replaced);
  }
}

}  // namespace checkout_remote_harness
}  // namespace vorn::test
