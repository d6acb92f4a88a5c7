// reset through vorn-harness on real repositories, with a recording git wrapper
// first on PATH where the words git received matter.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace switching_harness {

using nlohmann::json;

// Sends reset, drop_options and fast_forward to a harness process and compares the answers with
// what plain git and the files show afterwards. A test builds its history with GitRepo, starts a
// HarnessProcess and passes a command name with JSON arguments; ok and err then give the result or
// the refusal. A RecordingGit has to exist before the process, which takes its env() at
// construction, and is cleared between steps so that earlier words cannot satisfy a later check.
// Several refusal checks also expect repo_calls() to be empty: the command must say no before it
// runs git on the repository.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The mode goes through as plain text, so a test can also send a word the command does not know.
json reset_args(const GitRepo& repo, const std::string& to, const std::string& mode) {
  return {{"path", repo.path().string()}, {"req", {{"to", to}, {"mode", mode}}}};
}

TEST(ResetHarness, EachModeRunsItsWordsAndLeavesWhatItKeeps) {
  IsolatedHome home;
  struct Case {
    std::string mode;
    std::string staged;    // "git diff --cached --name-only" afterwards
    std::string unstaged;  // "git diff --name-only" afterwards
    std::string content;   // a.txt afterwards
  };
  // The reset goes from "two" back to "one". Soft leaves the index at "two", so a.txt differs from
  // HEAD and is listed as staged. Mixed takes the index back but not the file, so it is listed as
  // unstaged. Hard takes both back, so both lists are empty and the file reads "one".
  const Case cases[] = {
      {"soft", "a.txt\n", "", "two\n"},
      {"mixed", "", "a.txt\n", "two\n"},
      {"hard", "", "", "one\n"},
  };
  RecordingGit git;
  HarnessProcess h(git.env());
  for (const auto& c : cases) {
    GitRepo repo;
    const std::string one = repo.commit("one", {{"a.txt", "one\n"}});
    repo.commit("two", {{"a.txt", "two\n"}});
    git.clear();
    json answer = h.ok(h.call("reset", reset_args(repo, one, c.mode)));
    EXPECT_TRUE(git.ran("-C " + repo.path().string() + " reset -q --" + c.mode + " " + one)) << git.calls();
    EXPECT_EQ(answer["head"], one) << c.mode;
    EXPECT_TRUE(answer["keptStash"].is_null());
    EXPECT_EQ(answer["status"]["branch"], "main");
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), c.staged) << c.mode;
    EXPECT_EQ(repo.git({"diff", "--name-only"}), c.unstaged) << c.mode;
    EXPECT_EQ(read_file(repo.path() / "a.txt"), c.content) << c.mode;
  }
}

// The target is the commit HEAD is already on, so just the index goes back: the edit moves from
// staged to unstaged and the file keeps its text.
TEST(ResetHarness, MixedToHeadOnlyUnstages) {
  IsolatedHome home;
  GitRepo repo;
  const std::string one = repo.commit("one", {{"a.txt", "one\n"}});
  write_file(repo.path() / "a.txt", "edited\n");
  repo.git({"add", "a.txt"});
  HarnessProcess h;
  json answer = h.ok(h.call("reset", reset_args(repo, one, "mixed")));
  EXPECT_EQ(answer["head"], one);
  EXPECT_EQ(answer["status"]["staged"], json::array());
  EXPECT_EQ(answer["status"]["unstaged"][0]["path"], "a.txt");
  EXPECT_EQ(read_file(repo.path() / "a.txt"), "edited\n");
}

TEST(ResetHarness, RefusalsComeBeforeGit) {
  IsolatedHome home;
  GitRepo repo;
  const std::string one = repo.commit("one", {{"f.txt", "base\n"}});
  // side has to branch off before the next commit, so that both branches later change f.txt from
  // "base" and their merge conflicts.
  repo.branch("side");
  repo.commit("main", {{"f.txt", "main\n"}});
  RecordingGit git;
  HarnessProcess h(git.env());

  std::string upper = one;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(h.err(h.call("reset", reset_args(repo, upper, "hard")))["kind"], "malformedSha");
  // Twelve digits would be enough for git to find this commit, but the command wants the full id.
  // The forty e's below have the right form and fail later, as a commit the repository lacks.
  EXPECT_EQ(h.err(h.call("reset", reset_args(repo, one.substr(0, 12), "hard")))["kind"], "malformedSha");
  EXPECT_EQ(h.err(h.call("reset", reset_args(repo, std::string(40, 'e'), "hard")))["kind"], "unknownCommit");
  // An unknown mode fails while the arguments are being read, so it comes back as a "reject" text
  // and not as an error with a kind; hence answer() in place of err().
  json unknown_mode = h.answer(h.call("reset", reset_args(repo, one, "keep")));
  EXPECT_EQ(unknown_mode["reject"],
            "invalid args `req` for command `reset`: unknown variant `keep`, expected one of `soft`, `mixed`, `hard`")
      << unknown_mode.dump();
  GitRepo unborn;
  // The id comes from another repository, yet the answer is not unknownCommit: the missing HEAD
  // commit is noticed first.
  EXPECT_EQ(h.err(h.call("reset", reset_args(unborn, one, "soft")))["kind"], "headUnborn");
  EXPECT_EQ(git.repo_calls(), "");

  repo.checkout("side");
  repo.commit("side", {{"f.txt", "side\n"}});
  // The rest of the test needs a merge stopped on a conflict, so a merge that succeeds ends it
  // here.
  ASSERT_NE(repo.try_git({"merge", "main"}).status, 0);
  const std::string before = repo.head();
  git.clear();
  json paused = h.err(h.call("reset", reset_args(repo, one, "hard")));
  EXPECT_EQ(paused["kind"], "operationInProgress");
  EXPECT_EQ(git.repo_calls(), "");
  EXPECT_EQ(repo.head(), before);
  // A hard reset that had run would have removed MERGE_HEAD and with it the unfinished merge.
  EXPECT_TRUE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
}

json drop(const GitRepo& repo, const std::string& source, const std::string& target) {
  return {{"path", repo.path().string()}, {"source", source}, {"target", target}};
}
// A string is the reason why an action is closed; nullptr becomes JSON null and means it is open.
json options(json ff, json merge, json rebase) { return {{"fastForward", ff}, {"merge", merge}, {"rebase", rebase}}; }

// main grows base, two, three. first and behind stay at base; ahead and other leave main at two
// with one commit of their own; same sits on three and beyond one commit past it; lonely shares no
// commit with the rest.
TEST(DropOptionsHarness, HistoriesAndPlacesDecide) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("behind");
  repo.branch("first");
  repo.commit("main two", {{"f.txt", "two\n"}});
  repo.branch("ahead");
  repo.branch("other");
  repo.checkout("ahead");
  repo.commit("ahead", {{"g.txt", "g\n"}});
  repo.checkout("other");
  repo.commit("other", {{"h.txt", "h\n"}});
  repo.git({"checkout", "-q", "--orphan", "lonely"});
  repo.commit("lonely", {{"l.txt", "l\n"}});
  repo.checkout("main");
  repo.commit("main three", {{"f.txt", "three\n"}});
  repo.branch("same");
  repo.branch("beyond");
  repo.checkout("beyond");
  repo.commit("beyond", {{"b.txt", "b\n"}});
  repo.checkout("main");
  repo.add_bare_remote();
  repo.git({"push", "-q", "origin", "main", "ahead"});
  repo.git({"fetch", "-q", "origin"});
  const TempDir elsewhere;
  // behind and first point to the same commit, so any difference between their rows comes from
  // this second worktree.
  repo.git({"worktree", "add", "-q", (elsewhere / "wt").string(), "behind"});

  HarnessProcess h;
  const std::string raw = h.raw_ok(h.call("drop_options", drop(repo, "refs/heads/main", "refs/heads/same")));
  EXPECT_EQ(raw, R"({"fastForward":"sameCommit","merge":"sameCommit","rebase":"sameCommit"})");
  struct Case {
    std::string source, target;
    json answer;
  };
  // Fast-forward and rebase move the source, so a remote source or one checked out in another
  // worktree closes both. Merge happens in the target, which has to be the checked-out local
  // branch. These reasons of place win over history: ahead already contains first, yet the merge
  // answers targetNotCheckedOut. Dropping ahead on origin/main leaves rebase open, while
  // fast-forward is diverged because each side has a commit the other lacks.
  const Case cases[] = {
      {"refs/remotes/origin/main", "refs/remotes/origin/ahead", options("remoteSource", "remoteTarget", "remoteSource")},
      {"refs/heads/ahead", "refs/remotes/origin/main", options("diverged", "remoteTarget", nullptr)},
      {"refs/remotes/origin/ahead", "refs/heads/main", options("remoteSource", nullptr, "remoteSource")},
      // The source holds the checked-out target, or the target holds the source.
      {"refs/heads/beyond", "refs/heads/main", options("alreadyContains", nullptr, "alreadyContains")},
      {"refs/heads/first", "refs/heads/main", options(nullptr, "alreadyContains", nullptr)},
      {"refs/heads/first", "refs/heads/ahead", options(nullptr, "targetNotCheckedOut", nullptr)},
      {"refs/heads/other", "refs/heads/main", options("diverged", nullptr, nullptr)},
      {"refs/heads/other", "refs/heads/ahead", options("diverged", "targetNotCheckedOut", nullptr)},
      {"refs/heads/lonely", "refs/heads/main", options("diverged", nullptr, nullptr)},
      {"refs/heads/behind", "refs/heads/main", options("checkedOutElsewhere", "alreadyContains", "checkedOutElsewhere")},
      {"refs/heads/behind", "refs/heads/ahead", options("checkedOutElsewhere", "targetNotCheckedOut", "checkedOutElsewhere")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(h.ok(h.call("drop_options", drop(repo, c.source, c.target))), c.answer) << c.source << " " << c.target;
}

TEST(DropOptionsHarness, RefusalsAndABusyRepository) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("side");
  repo.branch("twin");
  repo.tag("v1");
  repo.commit("main", {{"f.txt", "main\n"}});
  repo.checkout("side");
  repo.commit("side", {{"f.txt", "side\n"}});
  HarnessProcess h;
  EXPECT_EQ(h.err(h.call("drop_options", drop(repo, "refs/tags/v1", "refs/heads/main")))["kind"], "notABranchRef");
  EXPECT_EQ(h.err(h.call("drop_options", drop(repo, "refs/heads/main", "main")))["kind"], "notABranchRef");
  EXPECT_EQ(h.err(h.call("drop_options", drop(repo, "refs/heads/a..b", "refs/heads/main")))["kind"],
            "malformedRevision");
  EXPECT_EQ(h.err(h.call("drop_options", drop(repo, "refs/heads/main", "refs/heads/gone")))["kind"], "noSuchRef");

  ASSERT_NE(repo.try_git({"merge", "main"}).status, 0);
  // Without the stopped merge this pair would be like other on main above, with just fast-forward
  // closed as diverged. The unfinished operation closes all three instead.
  EXPECT_EQ(h.ok(h.call("drop_options", drop(repo, "refs/heads/main", "refs/heads/side"))),
            options("operationInProgress", "operationInProgress", "operationInProgress"));
  // Two branches at one commit answer so before the busy test.
  repo.git({"branch", "-f", "twin", "main"});
  EXPECT_EQ(h.ok(h.call("drop_options", drop(repo, "refs/heads/main", "refs/heads/twin"))),
            options("sameCommit", "sameCommit", "sameCommit"));
}

// `to` may be a full ref name or a full commit id; the tests below use both forms.
json ff(const GitRepo& repo, const std::string& branch, const std::string& to, bool stash) {
  return {{"path", repo.path().string()}, {"req", {{"branch", branch}, {"to", to}, {"stash", stash}}}};
}

TEST(FastForwardHarness, CurrentBranchMergesInsideTheStash) {
  IsolatedHome home;
  GitRepo repo;
  // The later commits touch g.txt alone, so the local edit to e.txt can be stashed and put back
  // without a conflict.
  repo.commit("base", {{"f.txt", "base\n"}, {"e.txt", "e\n"}});
  repo.branch("later");
  repo.checkout("later");
  repo.commit("one", {{"g.txt", "one\n"}});
  const std::string two = repo.commit("two", {{"g.txt", "two\n"}});
  repo.checkout("main");
  write_file(repo.path() / "e.txt", "edited\n");
  RecordingGit git;
  HarnessProcess h(git.env());
  json moved = h.ok(h.call("fast_forward", ff(repo, "main", "refs/heads/later", true)));
  const std::string at = "-C " + repo.path().string() + " ";
  EXPECT_TRUE(git.ran(at + "stash push --include-untracked -m VORN: fast-forward")) << git.calls();
  // The request named a branch, but git receives the commit id it resolved to. --no-autostash
  // keeps a user's merge.autoStash setting from adding a second stash around the command's own.
  EXPECT_TRUE(git.ran(at + "merge --ff-only --no-autostash -- " + two)) << git.calls();
  EXPECT_EQ(moved["head"], two);
  EXPECT_TRUE(moved["keptStash"].is_null());
  EXPECT_EQ(read_file(repo.path() / "e.txt"), "edited\n");
  EXPECT_EQ(read_file(repo.path() / "g.txt"), "two\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");

  // To its own commit: nothing to do, and it succeeds.
  git.clear();
  json same = h.ok(h.call("fast_forward", ff(repo, "main", two, false)));
  EXPECT_EQ(same["head"], two);
  EXPECT_EQ(repo.head(), two);
}

// f.txt gets three different texts, in HEAD, in the index and on disk. If the command touched the
// index or the files, one of the checks below would see a text lost.
TEST(FastForwardHarness, OtherBranchOrDetachedHeadMovesTheRefOnly) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("old");
  const std::string next = repo.commit("next", {{"f.txt", "next\n"}});
  write_file(repo.path() / "f.txt", "mine\n");
  repo.git({"add", "f.txt"});
  write_file(repo.path() / "f.txt", "mine, unstaged\n");
  RecordingGit git;
  HarnessProcess h(git.env());
  const std::string at = "-C " + repo.path().string() + " ";
  json moved = h.ok(h.call("fast_forward", ff(repo, "old", next, true)));
  // The last word is the value the branch is expected to have; git refuses the update if the ref
  // has moved on from base in the meantime.
  EXPECT_TRUE(git.ran(at + "update-ref -m VORN: fast-forward refs/heads/old " + next + " " + base)) << git.calls();
  EXPECT_EQ(git.calls().find("stash"), std::string::npos) << git.calls();
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "old"})), next);
  EXPECT_EQ(trimmed(repo.git({"log", "-g", "-1", "--format=%gs", "old"})), "VORN: fast-forward");
  EXPECT_EQ(repo.git({"show", ":f.txt"}), "mine\n");
  EXPECT_EQ(read_file(repo.path() / "f.txt"), "mine, unstaged\n");
  EXPECT_EQ(moved["head"], next);

  // A detached HEAD at main's own commit: main still moves by update-ref.
  repo.git({"checkout", "-q", "--", "f.txt"});
  // The checkout above took "mine" from the index, so unstaging leaves that text as a local
  // change; the forced checkout below discards it.
  repo.git({"reset", "-q"});
  repo.git({"checkout", "-q", "-f", "--detach", "main"});
  const std::string tip = repo.commit("detached tip", {{"d.txt", "d\n"}});
  git.clear();
  h.ok(h.call("fast_forward", ff(repo, "main", tip, true)));
  EXPECT_TRUE(git.ran(at + "update-ref -m VORN: fast-forward refs/heads/main " + tip + " " + next)) << git.calls();
  // HEAD still holds a bare id and not a "ref:" line, so moving main did not attach it.
  EXPECT_EQ(read_file(repo.path() / ".git/HEAD"), tip + "\n");
}

TEST(FastForwardHarness, Refusals) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("side");
  repo.branch("busy");
  const std::string main_tip = repo.commit("main", {{"f.txt", "main\n"}});
  RecordingGit git;
  HarnessProcess h(git.env());
  struct Case {
    json args;
    std::string kind;
  };
  // The rows run from bad names to missing refs and commits. A short name such as "main" is not
  // accepted as `to`. In the last row both ends exist, but base is behind main's tip, so the move
  // would go backwards.
  const Case cases[] = {
      {ff(repo, "side", "main", false), "malformedRevision"},
      {ff(repo, "@", main_tip, false), "unusableBranchName"},
      {ff(repo, "-side", main_tip, false), "unusableBranchName"},
      {ff(repo, "", main_tip, false), "malformedRevision"},
      {ff(repo, "gone", main_tip, false), "noSuchRef"},
      {ff(repo, "side", "refs/heads/gone", false), "noSuchRef"},
      {ff(repo, "side", std::string(40, 'e'), false), "unknownCommit"},
      {ff(repo, "main", base, false), "notFastForward"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.err(h.call("fast_forward", c.args))["kind"], c.kind) << c.args.dump();
  EXPECT_EQ(git.repo_calls(), "");

  const TempDir elsewhere;
  repo.git({"worktree", "add", "-q", (elsewhere / "wt").string(), "side"});
  // side could otherwise move from base to main_tip; what stops it is being checked out in the
  // other worktree, whose files would no longer match the ref.
  EXPECT_EQ(h.err(h.call("fast_forward", ff(repo, "side", main_tip, false)))["kind"], "branchInWorktree");
  EXPECT_EQ(trimmed(repo.git({"rev-parse", "side"})), base);

  repo.checkout("busy");
  repo.commit("busy", {{"f.txt", "busy\n"}});
  ASSERT_NE(repo.try_git({"merge", "main"}).status, 0);
  git.clear();
  // Busy comes before the ancestry test.
  EXPECT_EQ(h.err(h.call("fast_forward", ff(repo, "main", base, false)))["kind"], "operationInProgress");
  EXPECT_EQ(git.repo_calls(), "");
}

}  // namespace switching_harness
}  // namespace vorn::test
