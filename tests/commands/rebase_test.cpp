// rebase (git's own rebase with the automatic stash) through vorn-harness on real
// repositories, with a recording git wrapper where the words git received matter.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace rebase_harness {

using nlohmann::json;

// Sends rebase requests to a harness process and checks each answer against what git itself
// reports about the repository afterwards. The Branches fixture builds the history and the request
// JSON; a test then starts its HarnessProcess, reads the ok or err side of each answer, and looks
// at refs, files and the stash list. Two tests start the harness with a recording git in its
// environment, which lets them assert the exact command line or that no command reached the
// repository. The fixture's own git calls stay outside that record.
std::string line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// main, topic, feat and clash each add one commit on "base"; clash changes f.txt as
// main does, so rebasing one onto the other stops on a conflict.
struct Branches {
  // Members are built in this order, so the isolated home exists before the repository does and
  // outlives it.
  IsolatedHome home;
  GitRepo repo;
  std::string base, topic, feat, clash, main;
  Branches() {
    // The three branches are created while HEAD is still on this commit, which makes it the parent
    // of all of their commits and of main's.
    base = repo.commit("base", {{"f.txt", "base\n"}});
    repo.branch("topic");
    repo.branch("feat");
    repo.branch("clash");
    main = repo.commit("main", {{"f.txt", "main\n"}});
    repo.checkout("topic");
    topic = repo.commit("topic", {{"t.txt", "t\n"}});
    repo.checkout("feat");
    feat = repo.commit("feat", {{"feat.txt", "feat\n"}});
    repo.checkout("clash");
    clash = repo.commit("clash", {{"f.txt", "clash\n"}});
    // The tag is needed only as a ref outside refs/heads/, for the notABranchRef refusal.
    repo.tag("v1");
    // Requests without a branch rebase whatever is checked out, so the tests count on starting on
    // main.
    repo.checkout("main");
  }
  // Asks git anew on each call, while the string fields keep the hashes from construction;
  // comparing the two shows whether a branch has moved.
  std::string rev(const std::string& name) const { return line(repo.git({"rev-parse", name})); }
  std::string path() const { return repo.path().string(); }
  // A null branch is sent as null and means the checked-out one, but a null from is left out of
  // the request altogether.
  json args(const std::string& onto, json branch = nullptr, bool stash = false, json from = nullptr) const {
    json req = {{"onto", onto}, {"stash", stash}, {"branch", branch}};
    if (!from.is_null()) req["from"] = from;
    return {{"path", path()}, {"req", req}};
  }
};

TEST(RebaseHarness, GitsWordsForTheCheckedOutAndAnotherBranch) {
  Branches b;
  RecordingGit git;
  HarnessProcess h(git.env());
  json rebased = h.ok(h.call("rebase", b.args("refs/heads/topic")));
  // The switch keeps a configured rebase.autoStash from taking effect, and the double dash ends
  // the options before the revision.
  EXPECT_TRUE(git.ran("-C " + b.path() + " rebase --no-autostash -- refs/heads/topic")) << git.calls();
  EXPECT_EQ(rebased["head"], b.rev("main"));
  EXPECT_EQ(b.rev("main^"), b.topic);
  EXPECT_TRUE(rebased["keptStash"].is_null());

  // Without clearing, the next match could be satisfied by the words of the first rebase.
  git.clear();
  // With from set to base, only the commits in base..feat are replayed, here the single feat
  // commit, so feat^ becomes topic. The request names the branch in full and git receives the
  // short name.
  h.ok(h.call("rebase", b.args("refs/heads/topic", "refs/heads/feat", false, b.base)));
  EXPECT_TRUE(git.ran("-C " + b.path() + " rebase --no-autostash --onto refs/heads/topic -- " + b.base + " feat"))
      << git.calls();
  EXPECT_EQ(b.rev("feat^"), b.topic);
  EXPECT_EQ(h.finish(), 0);
}

TEST(RebaseHarness, RefusalsNameTheirReason) {
  Branches b;
  TempDir elsewhere;
  // Having feat checked out in a second work tree is what makes its row below answer
  // branchInWorktree.
  b.repo.git({"worktree", "add", "-q", (elsewhere / "wt").string(), "feat"});
  std::string upper = b.base;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Forty hex digits are well formed, so this gets past the form check and fails only because no
  // such commit exists.
  const std::string absent(40, 'e');
  RecordingGit git;
  HarnessProcess h(git.env());
  struct Case {
    json args;
    const char* kind;
  };
  // A revision must be a full ref or a full lowercase hash: the short name, the 12-digit prefix
  // and the uppercase hash are malformed, while a well-formed ref that does not exist is
  // noSuchRef.
  const Case cases[] = {
      {b.args("refs/heads/topic", "refs/tags/v1"), "notABranchRef"},
      {b.args("refs/heads/topic", "feat"), "notABranchRef"},
      {b.args("refs/heads/topic", "refs/heads/"), "malformedRevision"},
      {b.args("main"), "malformedRevision"},
      {b.args(b.topic.substr(0, 12)), "malformedRevision"},
      {b.args(upper), "malformedRevision"},
      {b.args("refs/heads/topic", nullptr, false, "topic"), "malformedRevision"},
      {b.args("refs/heads/topic", "refs/heads/feat"), "branchInWorktree"},
      {b.args("refs/heads/nope"), "noSuchRef"},
      {b.args("refs/heads/topic", "refs/heads/gone"), "noSuchRef"},
      {b.args("refs/heads/topic", nullptr, false, "refs/heads/nope"), "noSuchRef"},
      {b.args(absent), "unknownCommit"},
  };
  for (const Case& c : cases) EXPECT_EQ(h.err(h.call("rebase", c.args))["kind"], c.kind) << c.args.dump();
  EXPECT_NE(h.err(h.call("rebase", b.args(absent)))["message"].get<std::string>().find(absent), std::string::npos);
  EXPECT_EQ(git.repo_calls(), "");
  // The revisions' form is refused before the path is looked at.
  for (const auto& [onto, kind] : {std::pair{std::string("main"), "malformedRevision"}, {"refs/heads/topic", "notARepo"}}) {
    json args = b.args(onto);
    args["path"] = "/nonexistent/vorn-rebase";
    EXPECT_EQ(h.err(h.call("rebase", args))["kind"], kind) << onto;
  }

  // With no branch in the request and HEAD detached there is no branch to rebase.
  b.repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(h.err(h.call("rebase", b.args("refs/heads/topic")))["kind"], "headDetached");
  b.repo.checkout("main");
  // Both sides changed f.txt, so this merge stops on a conflict and stays in progress; try_git is
  // used because git exits non-zero.
  b.repo.try_git({"merge", "clash"});
  EXPECT_EQ(h.err(h.call("rebase", b.args("refs/heads/topic")))["kind"], "operationInProgress");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(h.finish(), 0);
}

TEST(RebaseHarness, LocalChangesWithoutAndWithTheStash) {
  Branches b;
  HarnessProcess h;
  write_file(b.repo.path() / "f.txt", "edited\n");
  EXPECT_EQ(h.err(h.call("rebase", b.args("refs/heads/topic")))["kind"], "localChanges");
  EXPECT_EQ(b.rev("main"), b.main);
  // Restores the tracked file so that the next request meets only the untracked one.
  b.repo.git({"checkout", "--", "f.txt"});

  // An untracked file alone is no local change.
  write_file(b.repo.path() / "notes.txt", "mine\n");
  const json untracked = h.ok(h.call("rebase", b.args("refs/heads/topic")));
  EXPECT_EQ(untracked["head"], b.rev("main"));
  EXPECT_EQ(b.rev("main^"), b.topic);
  // With the stash requested, an untracked file alone would be stashed, so it has to go before the
  // clean-tree case.
  fs::remove(b.repo.path() / "notes.txt");

  // With the stash and a clean tree no stash is made.
  json clean = h.ok(h.call("rebase", b.args("refs/heads/feat", nullptr, true)));
  EXPECT_TRUE(clean["keptStash"].is_null());
  // main already sat on topic, so two commits are replayed onto feat, and feat is therefore two
  // steps back.
  EXPECT_EQ(b.rev("main~2"), b.feat);
  EXPECT_EQ(b.repo.git({"stash", "list"}), "");

  // Changes go into the stash and come back after the rebase.
  write_file(b.repo.path() / "f.txt", "edited\n");
  write_file(b.repo.path() / "notes.txt", "mine\n");
  json stashed = h.ok(h.call("rebase", b.args("refs/heads/topic", nullptr, true)));
  EXPECT_TRUE(stashed["keptStash"].is_null());
  // f.txt holds main's text both before and after the rebase, so the stashed edit applies again
  // without a conflict.
  EXPECT_EQ(read_file(b.repo.path() / "f.txt"), "edited\n");
  EXPECT_EQ(read_file(b.repo.path() / "notes.txt"), "mine\n");
  EXPECT_EQ(b.repo.git({"stash", "list"}), "");
  EXPECT_EQ(h.finish(), 0);
}

TEST(RebaseHarness, AConflictPausesTheRebaseAndKeepsTheStash) {
  Branches b;
  write_file(b.repo.path() / "notes.txt", "mine\n");
  HarnessProcess h;
  // A conflict is an ok answer whose status says that a rebase is under way, not an error.
  json paused = h.ok(h.call("rebase", b.args("refs/heads/clash", nullptr, true)));
  EXPECT_EQ(paused["status"]["operation"], "rebase") << paused.dump();
  EXPECT_EQ(paused["status"]["conflicted"].size(), 1u);
  ASSERT_TRUE(paused["keptStash"].is_string());
  EXPECT_EQ(paused["keptStash"], b.rev("refs/stash"));
  // Git puts the current branch in front of a stash message, so this subject shows the stash was
  // made while main was still checked out.
  EXPECT_EQ(line(b.repo.git({"log", "-g", "-1", "--format=%gs", "refs/stash"})), "On main: VORN: rebase");
  // The untracked file stays in the stash for as long as the rebase is paused.
  EXPECT_FALSE(fs::exists(b.repo.path() / "notes.txt"));
  EXPECT_EQ(h.finish(), 0);
}

TEST(RebaseHarness, ARefusingHookPutsTheStashBack) {
  Branches b;
  // A pre-rebase hook that exits non-zero makes git give up before any commit is replayed; its
  // output is expected as the error's detail, without the line end.
  write_script(b.repo.path() / ".git/hooks/pre-rebase", "echo 'not today'\nexit 1\n");
  write_file(b.repo.path() / "f.txt", "edited\n");
  HarnessProcess h;
  json refused = h.err(h.call("rebase", b.args("refs/heads/topic", nullptr, true)));
  EXPECT_EQ(refused["kind"], "hookFailed");
  EXPECT_EQ(refused["detail"], "not today");
  // The edit is back, the stash list is empty and main has not moved, so the refusal leaves the
  // repository as it was.
  EXPECT_EQ(read_file(b.repo.path() / "f.txt"), "edited\n");
  EXPECT_EQ(b.repo.git({"stash", "list"}), "");
  EXPECT_EQ(b.rev("main"), b.main);
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace rebase_harness
}  // namespace vorn::test
