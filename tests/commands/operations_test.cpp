// revert and cherry_pick through vorn-harness on real repositories, with a recording
// git wrapper first on PATH where the words git received matter.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/processes.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace operations_harness {

using nlohmann::json;

// Drives pick and paused-operation commands in a separate harness process on real repositories,
// then checks the answers against files, refs and config that git itself shows. Tests first bring
// a repository into a state with plain git calls, such as a conflict, a stash or a stopped rebase,
// and then send the command. Where the exact git words matter, a recording git is put into the
// harness's environment, and its log is cleared between steps so that an earlier call cannot
// satisfy a later check. A stash kept by one command is named again in the request that finishes
// the operation.
std::string line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Both fields are written even when stash is false, because a request without it is rejected.
json pick(const std::string& sha, bool stash = false) { return {{"sha", sha}, {"stash", stash}}; }

json args(const GitRepo& repo, const json& req) { return {{"path", repo.path().string()}, {"req", req}}; }

TEST(PickHarness, WordsForMergeRootAndOrdinaryCommits) {
  IsolatedHome home;
  GitRepo repo;
  const std::string root = repo.commit("root", {{"a.txt", "a\n"}});
  repo.branch("side");
  repo.commit("main work", {{"b.txt", "b\n"}});
  repo.checkout("side");
  const std::string picked = repo.commit("side work", {{"c.txt", "c\n"}});
  repo.checkout("main");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const std::string merge = line(repo.git({"rev-parse", "HEAD"}));

  // Handed over through the environment when the harness starts, so it must exist before the
  // process does.
  RecordingGit git;
  HarnessProcess h(git.env());
  json reverted = h.ok(h.call("revert", args(repo, pick(merge))));
  // A merge has two parents, and git will not revert it without being told which one to keep. "-m
  // 1" keeps main's side, so the change that came from side, c.txt, is what disappears.
  EXPECT_TRUE(git.ran("-C " + repo.path().string() + " revert --no-edit -m 1 -- " + merge)) << git.calls();
  EXPECT_EQ(reverted["head"], line(repo.git({"rev-parse", "HEAD"})));
  EXPECT_TRUE(reverted["keptStash"].is_null());
  EXPECT_TRUE(reverted["status"]["operation"].is_null());
  EXPECT_FALSE(fs::exists(repo.path() / "c.txt"));

  git.clear();
  json root_reverted = h.ok(h.call("revert", args(repo, pick(root))));
  // The root commit has no parent to choose, so "-m" must be absent. Reverting it removes the file
  // it added.
  EXPECT_TRUE(git.ran("-C " + repo.path().string() + " revert --no-edit -- " + root)) << git.calls();
  EXPECT_FALSE(fs::exists(repo.path() / "a.txt"));

  git.clear();
  // Goes back to the root commit, where c.txt does not exist yet, so the pick has something to add
  // and cannot conflict.
  repo.git({"checkout", "-q", "-b", "again", root});
  json picked_answer = h.ok(h.call("cherry_pick", args(repo, pick(picked))));
  EXPECT_TRUE(git.ran("-C " + repo.path().string() + " cherry-pick -- " + picked)) << git.calls();
  EXPECT_EQ(read_file(repo.path() / "c.txt"), "c\n");
  EXPECT_EQ(picked_answer["head"], line(repo.git({"rev-parse", "HEAD"})));
  EXPECT_EQ(line(repo.git({"log", "-1", "--format=%s"})), "side work");
}

TEST(PickHarness, FailuresAreCleanedUpAndClassified) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("topic");
  const std::string change = repo.commit("change", {{"f.txt", "changed\n"}});
  repo.checkout("topic");
  // Makes the same edit as the commit on main. Picking that commit here leaves no difference to
  // record.
  repo.commit("same change", {{"f.txt", "changed\n"}});
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  // Already on the branch: git pauses an empty pick, which is aborted.
  EXPECT_EQ(h.err(h.call("cherry_pick", args(repo, pick(change))))["kind"], "emptyCommit");
  EXPECT_TRUE(git.ran("-C " + path + " cherry-pick --abort")) << git.calls();
  // git keeps this file while a pick is paused, so its absence shows that the abort took effect.
  EXPECT_FALSE(fs::exists(repo.path() / ".git/CHERRY_PICK_HEAD"));

  // A refusing prepare-commit-msg hook: its lines without git's "hook failed" line.
  repo.checkout("main");
  // The hook lets git apply the revert and then stops the commit, so the reverted text is already
  // in the index and the work tree when the failure is reported.
  write_script(repo.path() / ".git/hooks/prepare-commit-msg", "echo 'message rejected' >&2\nexit 1\n");
  git.clear();
  json hook = h.err(h.call("revert", args(repo, pick(change))));
  EXPECT_EQ(hook["kind"], "hookFailed");
  EXPECT_EQ(hook["detail"], "message rejected\nfatal: revert failed");
  // This puts the index and f.txt back to HEAD. The two checks below show the result: the
  // committed text is there again and the status is empty.
  EXPECT_TRUE(git.ran("-C " + path + " reset -q --merge HEAD")) << git.calls();
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "changed\n");
  EXPECT_EQ(line(repo.git({"status", "--porcelain"})), "");
  // Left in place, the hook could make the later reverts fail for its own reason.
  fs::remove(repo.path() / ".git/hooks/prepare-commit-msg");

  // Local changes in the way, nothing paused: no reset may touch them.
  write_file(repo.path() / "f.txt", "mine\n");
  git.clear();
  // The revert would overwrite the edited f.txt, so git refuses before it changes anything. A
  // cleanup reset at this point would put the user's text at risk.
  EXPECT_EQ(h.err(h.call("revert", args(repo, pick(change))))["kind"], "localChanges");
  EXPECT_FALSE(git.ran("-C " + path + " reset -q --merge HEAD")) << git.calls();
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "mine\n");
  repo.git({"checkout", "--", "f.txt"});

  // Refusals before git runs.
  git.clear();
  std::string upper = change;
  // The result names the same commit in capitals, which the command does not accept. The cast is
  // needed because toupper is undefined for negative char values.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(h.err(h.call("revert", args(repo, pick(upper))))["kind"], "malformedSha");
  EXPECT_EQ(git.repo_calls(), "");
  // Forty hex digits pass the form check, so this one gets as far as the lookup and fails there
  // with a different kind.
  EXPECT_EQ(h.err(h.call("revert", args(repo, pick(std::string(40, 'e')))))["kind"], "unknownCommit");

  GitRepo unborn;
  EXPECT_EQ(h.err(h.call("cherry_pick", args(unborn, pick(change))))["kind"], "headUnborn");

  // git creates this file while it writes the index and refuses to start when it exists, so an
  // empty one is enough to imitate another running git.
  write_file(repo.path() / ".git/index.lock", "");
  EXPECT_EQ(h.err(h.call("revert", args(repo, pick(change))))["kind"], "repoBusy");
  fs::remove(repo.path() / ".git/index.lock");

  repo.checkout("topic");
  repo.commit("topic moves", {{"f.txt", "topic\n"}});
  // Both branches now differ from their common base in f.txt, "changed" on main and "topic" here,
  // so the merge stops with a conflict and stays in progress.
  ASSERT_NE(repo.try_git({"merge", "main"}).status, 0);
  EXPECT_EQ(h.err(h.call("revert", args(repo, pick(change))))["kind"], "operationInProgress");

  json bad = h.answer(h.call("revert", {{"path", path}, {"req", {{"sha", change}}}}));
  EXPECT_EQ(bad["reject"], "invalid args `req` for command `revert`: missing field `stash`") << bad.dump();
}

TEST(PickHarness, AConflictingRevertPausesAndKeepsItsStash) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}, {"g.txt", "g\n"}});
  const std::string change = repo.commit("change", {{"f.txt", "changed\n"}});
  // Changes the line again, so undoing "change" no longer fits and the revert must stop.
  repo.commit("later", {{"f.txt", "later\n"}});
  write_file(repo.path() / "g.txt", "local work\n");

  HarnessProcess h;
  json paused = h.ok(h.call("revert", args(repo, pick(change, true))));
  EXPECT_EQ(paused["status"]["operation"], "revert");
  EXPECT_EQ(paused["status"]["paused"]["theirs"]["kind"], "revert");
  EXPECT_EQ(paused["status"]["conflicted"].size(), 1u);
  // The stash cannot be put back while the conflict is open, so it stays and its id is reported.
  // g.txt shows its committed text until the operation is finished or aborted.
  const std::string stash = line(repo.git({"rev-parse", "refs/stash"}));
  EXPECT_EQ(paused["keptStash"], stash);
  EXPECT_EQ(line(repo.git({"log", "-g", "-1", "--format=%gs", "refs/stash"})), "On main: VORN: revert");
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "g\n");
}

// main changes f.txt; topic changes it twice, so a rebase of topic onto main stops at
// both of its commits.
struct TwoStops {
  GitRepo repo;
  // Initialised from repo, so it must stay below it.
  std::string path = repo.path().string();
  TwoStops() {
    repo.commit("base", {{"f.txt", "base\n"}, {"g.txt", "g\n"}});
    repo.branch("topic");
    repo.commit("main change", {{"f.txt", "main\n"}});
    repo.checkout("topic");
    repo.commit("topic one", {{"f.txt", "one\n"}});
    repo.commit("topic two", {{"f.txt", "two\n"}});
  }
  // A non-zero status is the wanted outcome: the rebase has stopped at its first conflict.
  void start() { ASSERT_NE(repo.try_git({"rebase", "main"}).status, 0); }
  // Staging the file is what marks the conflict as settled for git. The commit is left to the
  // continue command under test.
  void resolve(const std::string& text) {
    write_file(repo.path() / "f.txt", text);
    repo.git({"add", "f.txt"});
  }
  // An automatic stash of a change to g.txt, as a paused command would have kept it.
  std::string keep_stash(const std::string& content) {
    // Pushing the stash also restores the committed g.txt. Call this before start, because git
    // will not begin a rebase over uncommitted changes.
    write_file(repo.path() / "g.txt", content);
    repo.git({"stash", "push", "-q", "--include-untracked", "-m", "VORN: rebase"});
    return line(repo.git({"rev-parse", "refs/stash"}));
  }
};

// Names the stash and what to do with it once the operation is over: "pop" puts it back, "drop"
// deletes it after a resolved pop.
json kept(const std::string& sha, const char* finish) { return {{"kept", {{"sha", sha}, {"finish", finish}}}}; }

TEST(PausedHarness, ContinueRefusesConflictsAndFollowsARebaseThroughItsStops) {
  IsolatedHome home;
  TwoStops t;
  const std::string stash = t.keep_stash("stashed\n");
  t.start();
  RecordingGit git;
  HarnessProcess h(git.env());
  json req = {{"path", t.path}, {"req", kept(stash, "pop")}};
  EXPECT_EQ(h.err(h.call("continue_op", req))["kind"], "unresolvedConflicts");
  // The conflict is found before git is asked to continue, so the log has no call for this
  // repository.
  EXPECT_EQ(git.repo_calls(), "");

  t.resolve("resolved one\n");
  json next = h.ok(h.call("continue_op", req));
  EXPECT_TRUE(git.ran("-C " + t.path + " rebase --continue")) << git.calls();
  EXPECT_EQ(next["status"]["operation"], "rebase");
  // The first continue runs into topic's second commit, hence step 2 of 2. The stash is still
  // reported as kept, because it is popped after the last step and not at each stop.
  EXPECT_EQ(next["status"]["paused"]["step"], json({{"at", 2}, {"of", 2}}));
  EXPECT_EQ(next["keptStash"], stash);

  t.resolve("resolved two\n");
  json done = h.ok(h.call("continue_op", req));
  EXPECT_TRUE(done["status"]["operation"].is_null());
  EXPECT_TRUE(done["keptStash"].is_null());
  EXPECT_EQ(read_file(t.repo.path() / "g.txt"), "stashed\n");
  EXPECT_EQ(read_file(t.repo.path() / "f.txt"), "resolved two\n");
  EXPECT_EQ(t.repo.git({"stash", "list"}), "");

  // With no operation left, each of the three commands answers its own kind. A stash id of the
  // wrong form is still refused first, as the "ABC" case shows.
  EXPECT_EQ(h.err(h.call("continue_op", {{"path", t.path}, {"req", {{"kept", nullptr}}}}))["kind"], "nothingToContinue");
  EXPECT_EQ(h.err(h.call("abort_op", {{"path", t.path}, {"req", {{"popStash", nullptr}}}}))["kind"], "nothingToAbort");
  EXPECT_EQ(h.err(h.call("skip_op", {{"path", t.path}, {"req", json::object()}}))["kind"], "nothingToSkip");
  EXPECT_EQ(h.err(h.call("abort_op", {{"path", t.path}, {"req", {{"popStash", "ABC"}}}}))["kind"], "malformedSha");
  // "commit" is not a known finish word, so the request is rejected while its arguments are read.
  json bad = h.answer(h.call("continue_op", {{"path", t.path}, {"req", kept(stash, "commit")}}));
  EXPECT_TRUE(bad.contains("reject")) << bad.dump();
}

TEST(PausedHarness, APopThatConflictsAfterTheLastStepKeepsTheStash) {
  IsolatedHome home;
  TwoStops t;
  // The stash changes f.txt, which the rebase changes too.
  write_file(t.repo.path() / "f.txt", "local\n");
  t.repo.git({"stash", "push", "-q", "-m", "VORN: rebase"});
  const std::string stash = line(t.repo.git({"rev-parse", "refs/stash"}));
  t.start();
  t.resolve("resolved one\n");
  HarnessProcess h;
  // The same request in positional form: [[stash, "pop"]] stands for {"kept": {"sha": stash,
  // "finish": "pop"}}.
  json req = {{"path", t.path}, {"req", json::array({json::array({stash, "pop"})})}};
  EXPECT_EQ(h.ok(h.call("continue_op", req))["keptStash"], stash);
  t.resolve("resolved two\n");
  json popped = h.ok(h.call("continue_op", req));
  // The rebase itself is complete. The pop then meets "resolved two" where the stash was made on
  // "two", so f.txt conflicts, and git keeps a stash whose pop has conflicted.
  EXPECT_TRUE(popped["status"]["operation"].is_null());
  EXPECT_EQ(popped["keptStash"], stash);
  EXPECT_EQ(popped["status"]["conflicted"].size(), 1u);
}

TEST(PausedHarness, SkipMovesOnOrIsRefused) {
  IsolatedHome home;
  TwoStops t;
  t.start();
  HarnessProcess h;
  json skip = {{"path", t.path}, {"req", {{"popStash", nullptr}}}};
  // A skip that cannot run changes nothing: classified from git's answer, although the
  // index still holds the conflict.
  write_file(t.repo.path() / ".git/index.lock", "");
  EXPECT_EQ(h.err(h.call("skip_op", skip))["kind"], "repoBusy");
  fs::remove(t.repo.path() / ".git/index.lock");

  // With the lock file gone the same request succeeds: topic's first commit is left out and the
  // rebase stops at the second.
  json next = h.ok(h.call("skip_op", skip));
  EXPECT_EQ(next["status"]["operation"], "rebase");
  EXPECT_EQ(next["status"]["paused"]["step"], json({{"at", 2}, {"of", 2}}));
  t.repo.git({"rebase", "--abort"});

  // A merge and a single pick have nothing to skip.
  t.repo.checkout("main");
  ASSERT_NE(t.repo.try_git({"merge", "topic"}).status, 0);
  EXPECT_EQ(h.err(h.call("skip_op", skip))["kind"], "nothingToSkip");
  t.repo.git({"merge", "--abort"});
  // Picking topic's tip onto main conflicts in f.txt, so a pick really is in progress when the
  // skip is refused.
  ASSERT_NE(t.repo.try_git({"cherry-pick", "topic"}).status, 0);
  EXPECT_EQ(h.err(h.call("skip_op", skip))["kind"], "nothingToSkip");
  t.repo.git({"cherry-pick", "--abort"});
}

TEST(PausedHarness, DropFinishesAResolvedPopOnly) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  write_file(repo.path() / "f.txt", "stashed\n");
  repo.git({"stash", "push", "-q"});
  const std::string stash = line(repo.git({"rev-parse", "refs/stash"}));
  // Commits a different text over the line the stash changes, so that a later pop is bound to
  // conflict.
  repo.commit("moved on", {{"f.txt", "moved\n"}});
  const std::string path = repo.path().string();
  HarnessProcess h;
  json req = {{"path", path}, {"req", kept(stash, "drop")}};

  // The user threw the pop's changes away: the stash is all that is left of them.
  ASSERT_NE(repo.try_git({"stash", "pop"}).status, 0);
  // Leaves a clean tree with no conflict, which at a glance looks like a finished pop. Dropping
  // the stash now would lose the text for good, so the command must refuse.
  repo.git({"reset", "-q", "--hard"});
  EXPECT_EQ(h.err(h.call("continue_op", req))["kind"], "nothingToContinue");
  EXPECT_EQ(line(repo.git({"rev-parse", "refs/stash"})), stash);

  ASSERT_NE(repo.try_git({"stash", "pop"}).status, 0);
  EXPECT_EQ(h.err(h.call("continue_op", req))["kind"], "unresolvedConflicts");
  write_file(repo.path() / "f.txt", "both\n");
  // Now the conflict is settled and its result is staged, so the stash's content is safe in the
  // index and the drop may go ahead. The work tree text must survive it.
  repo.git({"add", "f.txt"});
  json dropped = h.ok(h.call("continue_op", req));
  EXPECT_TRUE(dropped["keptStash"].is_null());
  EXPECT_EQ(repo.git({"stash", "list"}), "");
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "both\n");
}

TEST(PausedHarness, AbortPopsTheKeptStashAndForgetsADroppedOne) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}, {"g.txt", "g\n"}});
  const std::string change = repo.commit("change", {{"f.txt", "changed\n"}});
  repo.commit("later", {{"f.txt", "later\n"}});
  write_file(repo.path() / "g.txt", "local work\n");
  const std::string path = repo.path().string();

  RecordingGit git;
  HarnessProcess h(git.env());
  json paused = h.ok(h.call("revert", args(repo, pick(change, true))));
  const std::string stash = paused["keptStash"];
  // Aborting first restores the files from before the revert and then pops the stash, so the local
  // g.txt is back and the stash list is empty.
  json aborted = h.ok(h.call("abort_op", {{"path", path}, {"req", {{"popStash", stash}}}}));
  EXPECT_TRUE(git.ran("-C " + path + " revert --abort")) << git.calls();
  EXPECT_TRUE(aborted["status"]["operation"].is_null());
  EXPECT_TRUE(aborted["keptStash"].is_null());
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "local work\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");

  // The named stash was dropped meanwhile: nothing to finish.
  paused = h.ok(h.call("revert", args(repo, pick(change, true))));
  const std::string second = paused["keptStash"];
  repo.git({"stash", "drop", "-q"});
  // Aborting still succeeds when the named stash no longer exists. The answer reports no kept
  // stash, so the caller does not go on asking for it.
  json continued = h.ok(h.call("abort_op", {{"path", path}, {"req", {{"popStash", second}}}}));
  EXPECT_TRUE(continued["keptStash"].is_null());

  // A patch application aborts with "am".
  const std::string patch = (repo.path() / "../change.patch").string();
  write_file(patch, repo.git({"format-patch", "-1", "--stdout", change}));
  repo.git({"checkout", "-q", "--", "."});
  repo.git({"clean", "-qfd"});
  // Drops the "later" commit. The next commit then sets f.txt to "other", while the patch expects
  // "base", so git am cannot apply it and stops.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  repo.commit("other", {{"f.txt", "other\n"}});
  ASSERT_NE(repo.try_git({"am", patch}).status, 0);
  git.clear();
  // Positional form again: [null] stands for {"popStash": null}, so no stash is touched.
  json am = h.ok(h.call("abort_op", {{"path", path}, {"req", json::array({nullptr})}}));
  EXPECT_TRUE(git.ran("-C " + path + " am --abort")) << git.calls();
  EXPECT_TRUE(am["status"]["operation"].is_null());
}

// revert and cherry_pick wait for the lock before they read the id, and open the
// repository after it; the paused-operation commands read a stash id before the lock.
TEST(PausedHarness, RequestRefusalsInTheirOrderAgainstThePath) {
  IsolatedHome home;
  TempDir plain;
  // Has the right form but names no real commit, so these cases get past the id check and fail on
  // the folder.
  const std::string sha(40, 'a');
  const std::string nowhere = "/nonexistent/vorn-operations";
  const std::string folder = plain.path().string();
  struct Case {
    const char* command;
    std::string path;
    json req;
    const char* kind;
  };
  // "ABC" is a bad id in both groups, and the path shows when it is read. A revert on the missing
  // folder fails at the lock and answers notARepo, while on the plain folder, which can be locked,
  // it answers malformedSha. The paused commands answer malformedSha even for the missing folder.
  const std::vector<Case> cases = {
      {"revert", nowhere, pick("ABC"), "notARepo"},
      {"revert", folder, pick("ABC"), "malformedSha"},
      {"revert", folder, pick(sha), "notARepo"},
      {"cherry_pick", nowhere, pick("ABC"), "notARepo"},
      {"cherry_pick", folder, pick("ABC"), "malformedSha"},
      {"continue_op", nowhere, kept("ABC", "pop"), "malformedSha"},
      {"continue_op", folder, kept(sha, "pop"), "notARepo"},
      {"skip_op", nowhere, {{"popStash", "ABC"}}, "malformedSha"},
      {"skip_op", folder, {{"popStash", nullptr}}, "notARepo"},
      {"abort_op", nowhere, {{"popStash", "ABC"}}, "malformedSha"},
      {"abort_op", folder, {{"popStash", sha}}, "notARepo"},
  };
  HarnessProcess h;
  for (const Case& c : cases) {
    json answer = h.answer(h.call(c.command, {{"path", c.path}, {"req", c.req}}));
    EXPECT_EQ(answer["err"]["kind"], c.kind) << c.command << " " << c.path << " " << answer.dump();
  }
  // One process served the whole list, and its exit status must still be 0 after nothing but
  // refusals.
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace operations_harness
}  // namespace vorn::test
