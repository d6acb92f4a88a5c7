// merge through vorn-harness on real repositories, with a recording git wrapper where
// the words git received matter.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/fixtures.hpp"
#include "support/harness_client.hpp"
#include "support/recording_git.hpp"

namespace vorn::test {
namespace merge_harness {

using nlohmann::json;

// The request of one merge. The source is passed as given, so tests can send names that should be
// refused.
json merge_args(const GitRepo& repo, const std::string& source, bool stash = false) {
  return {{"path", repo.path().string()}, {"req", {{"source", source}, {"stash", stash}}}};
}

// main and "other" change f.txt differently; "extra" adds a file; origin has main.
void diverge(GitRepo& repo) {
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.add_bare_remote();
  repo.git({"fetch", "-q", "origin"});
  // Creates refs/remotes/origin/HEAD, the symbolic ref that a later test merges by name.
  repo.git({"remote", "set-head", "origin", "main"});
  // Both branches start at "base", before "ours". Merging "other" therefore conflicts in f.txt,
  // while "extra" only adds e.txt and merges without conflict.
  repo.branch("other");
  repo.branch("extra");
  repo.commit("ours", {{"f.txt", "ours\n"}});
  repo.checkout("other");
  repo.commit("theirs", {{"f.txt", "theirs\n"}});
  repo.checkout("extra");
  repo.commit("extra", {{"e.txt", "e\n"}});
  // v1 marks the tip of "extra", so merging either one brings in the same work.
  repo.tag("v1", "release");
  repo.checkout("main");
}

// Git ends its output with a newline, which is cut off here.
std::string subject(const GitRepo& repo) {
  std::string s = repo.git({"log", "-1", "--format=%s"});
  return s.substr(0, s.find('\n'));
}

TEST(MergeHarness, RefusalsBeforeTheLockAndLookupFailures) {
  IsolatedHome home;
  GitRepo repo;
  diverge(repo);
  // A full id of an object that exists but isn't a commit. The 40 characters leave out git's
  // newline.
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  std::string upper = repo.head();
  // toupper is undefined for negative values, hence the cast.
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));

  RecordingGit git;
  HarnessProcess h(git.env());
  struct Case {
    std::string source;
    const char* kind;
  };
  // Short names, HEAD, a prefix without a name, an id in capitals and a name git's rules forbid
  // ("..") are all turned down by their form. A source must be a full ref name or a lowercase id.
  const Case malformed[] = {{"other", "malformedRevision"},       {"HEAD", "malformedRevision"},
                            {"origin/main", "malformedRevision"}, {"refs/heads/", "malformedRevision"},
                            {upper, "malformedRevision"},         {"refs/heads/-x..y", "malformedRevision"}};
  for (const Case& c : malformed) EXPECT_EQ(h.err(h.call("merge", merge_args(repo, c.source)))["kind"], c.kind) << c.source;
  EXPECT_EQ(git.repo_calls(), "");

  // These are well formed but lead to no commit: an id no object has, the tree from above, and a
  // branch that doesn't exist. They too are answered without git being run on the repository.
  const Case lookups[] = {{std::string(40, 'e'), "unknownCommit"},
                          {tree, "repoRead"},
                          {"refs/heads/missing", "noSuchRef"}};
  for (const Case& c : lookups) EXPECT_EQ(h.err(h.call("merge", merge_args(repo, c.source)))["kind"], c.kind) << c.source;
  EXPECT_EQ(git.repo_calls(), "");

  // The source is valid from here on, so each refusal is about the state of the repository.
  repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(h.err(h.call("merge", merge_args(repo, "refs/heads/extra")))["kind"], "headDetached");
  repo.checkout("main");
  // This merge stops on the conflict in f.txt and fails, hence try_git. The unfinished merge it
  // leaves is what the next call must notice.
  repo.try_git({"merge", "other"});
  EXPECT_EQ(h.err(h.call("merge", merge_args(repo, "refs/heads/extra")))["kind"], "operationInProgress");
  EXPECT_EQ(h.finish(), 0);
}

TEST(MergeHarness, RefusalsDoNotWaitForTheLock) {
  IsolatedHome home;
  GitRepo repo;
  diverge(repo);
  // A pre-merge-commit hook that waits until the test lets it go holds the lock.
  const fs::path gate = repo.path() / ".git" / "gate";
  // The hook writes gate.in to say it has begun, then loops until the gate file appears.
  write_script(repo.path() / ".git/hooks/pre-merge-commit",
               ": > '" + (gate.string() + ".in") + "'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done\n");
  HarnessProcess h;
  // call only sends the request and returns its number; the answer is collected after the gate
  // opens.
  const int held = h.call("merge", merge_args(repo, "refs/heads/extra"));
  // Reading the harness's lines is the wait until the hook has begun.
  for (int pass = 0; !fs::exists(gate.string() + ".in"); ++pass) {
    // Each pass waits up to 10 ms, so 3000 passes give the hook about 30 seconds.
    ASSERT_LT(pass, 3000) << "the merge never reached its hook";
    (void)h.next(std::chrono::milliseconds(10));
  }
  // The gate is still shut here. If this refusal needed the lock, it would wait for a merge that
  // can't end.
  EXPECT_EQ(h.err(h.call("merge", merge_args(repo, "extra")))["kind"], "malformedRevision");
  write_file(gate, "");
  json merged = h.ok(held);
  EXPECT_EQ(merged["head"], repo.head());
  EXPECT_EQ(subject(repo), "Merge branch 'extra'");
  EXPECT_EQ(h.finish(), 0);
}

TEST(MergeHarness, MessagesAndWordsForEachKindOfSource) {
  IsolatedHome home;
  GitRepo repo;
  diverge(repo);
  const std::string path = repo.path().string();
  RecordingGit git;
  HarnessProcess h(git.env());

  json merged = h.ok(h.call("merge", merge_args(repo, "refs/tags/v1")));
  EXPECT_EQ(subject(repo), "Merge tag 'v1'");
  EXPECT_EQ(merged["head"], repo.head());
  EXPECT_TRUE(merged["keptStash"].is_null());
  // The message uses the short name, while git is given the full ref after "--", so a branch of
  // the same name can't be meant.
  EXPECT_TRUE(git.mentioned(" merge --no-ff --no-edit --no-autostash -m Merge tag 'v1'")) << git.calls();
  EXPECT_TRUE(git.mentioned("-- refs/tags/v1\n")) << git.calls();

  // Already contained: success with HEAD unchanged.
  const std::string before = repo.head();
  // extra is the commit v1 marks, so there is nothing left to merge.
  EXPECT_EQ(h.ok(h.call("merge", merge_args(repo, "refs/heads/extra")))["head"], before);

  // The remote's default branch: the message of the branch it names, git given the symbolic name.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  // The reset above took main back to before the merge. With extra pushed as origin's main and
  // fetched, origin/HEAD again leads to work that main lacks.
  repo.git({"push", "-q", "origin", "extra:main"});
  repo.git({"fetch", "-q", "origin"});
  git.clear();
  h.ok(h.call("merge", merge_args(repo, "refs/remotes/origin/HEAD")));
  EXPECT_EQ(subject(repo), "Merge remote-tracking branch 'origin/main'");
  EXPECT_TRUE(git.mentioned("-- refs/remotes/origin/HEAD\n")) << git.calls();

  // A dangling symbolic ref goes to git without a message (and git refuses it).
  repo.git({"symbolic-ref", "refs/heads/dangling", "refs/heads/nowhere"});
  git.clear();
  json dangling = h.err(h.call("merge", merge_args(repo, "refs/heads/dangling")));
  EXPECT_EQ(dangling["kind"], "git");
  // Without "-m" between the options and "--", git is left to word the message or to refuse.
  EXPECT_TRUE(git.ran("-C " + path + " merge --no-ff --no-edit --no-autostash -- refs/heads/dangling")) << git.calls();
  EXPECT_FALSE(git.mentioned("fmt-merge-msg")) << git.calls();

  // A commit id: git's own message.
  repo.git({"reset", "-q", "--hard", before});
  const std::string theirs = repo.git({"rev-parse", "other"}).substr(0, 40);
  // extra~1 is the "base" commit, so "theirs" is new to this branch and changes f.txt without a
  // conflict.
  repo.git({"checkout", "-q", "-b", "fresh", "extra~1"});
  git.clear();
  h.ok(h.call("merge", merge_args(repo, theirs)));
  EXPECT_TRUE(git.ran("-C " + path + " merge --no-ff --no-edit --no-autostash -- " + theirs)) << git.calls();
  EXPECT_EQ(subject(repo), "Merge commit '" + theirs + "' into fresh");
  EXPECT_EQ(h.finish(), 0);
}

TEST(MergeHarness, ConflictWithStashKeepsTheStash) {
  IsolatedHome home;
  GitRepo repo;
  diverge(repo);
  // The file is untracked, and the stash has to take it along: it is gone from the folder below.
  write_file(repo.path() / "notes.txt", "mine\n");
  HarnessProcess h;
  // A merge that stops on conflicts is a success with an operation in progress, not an error.
  json stopped = h.ok(h.call("merge", merge_args(repo, "refs/heads/other", true)));
  EXPECT_EQ(stopped["status"]["operation"], "merge");
  ASSERT_TRUE(stopped["keptStash"].is_string());
  // The answer carries the stash's full commit id, and it is the only entry in the list.
  EXPECT_EQ(repo.git({"stash", "list", "--format=%H %s"}),
            stopped["keptStash"].get<std::string>() + " On main: VORN: merge\n");
  EXPECT_FALSE(fs::exists(repo.path() / "notes.txt"));

  // A refused merge commit without conflicts: aborted, and the stash comes back.
  repo.git({"merge", "--abort"});
  // Brings notes.txt back, so the second merge has something to stash again.
  repo.git({"stash", "pop", "-q"});
  write_script(repo.path() / ".git/hooks/pre-merge-commit", "echo 'not now' >&2\nexit 1\n");
  // extra has no conflict with main, so the hook alone stops this merge. The detail is the hook's
  // error output without its last newline.
  json refused = h.err(h.call("merge", merge_args(repo, "refs/heads/extra", true)));
  EXPECT_EQ(refused["kind"], "hookFailed");
  EXPECT_EQ(refused["detail"], "not now");
  EXPECT_FALSE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
  EXPECT_EQ(read_file(repo.path() / "notes.txt"), "mine\n");
  EXPECT_EQ(repo.git({"stash", "list"}), "");
  EXPECT_EQ(h.finish(), 0);
}

// Another git process holding the index lock: git records the merge and stops without
// conflicts; nothing may be left for a later continue to finish without the other side.
TEST(MergeHarness, AHeldIndexLockAnswersBusyAndLeavesNoMergeToFinish) {
  IsolatedHome home;
  GitRepo repo;
  diverge(repo);
  const std::string before = repo.head();
  const fs::path lock = repo.path() / ".git/index.lock";
  // Git takes the index by creating this file and gives up when it already exists; it may be
  // empty.
  write_file(lock, "");
  HarnessProcess h;
  EXPECT_EQ(h.err(h.call("merge", merge_args(repo, "refs/heads/extra")))["kind"], "repoBusy");
  // MERGE_HEAD is what a later continue would act on, so it must be gone along with any move of
  // HEAD.
  EXPECT_FALSE(fs::exists(repo.path() / ".git/MERGE_HEAD"));
  EXPECT_EQ(repo.head(), before);
  fs::remove(lock);
  // The same request goes through once the lock is gone, and e.txt shows that the other side's
  // work really came in.
  const json merged = h.ok(h.call("merge", merge_args(repo, "refs/heads/extra")));
  EXPECT_EQ(merged["head"], repo.head());
  EXPECT_EQ(read_file(repo.path() / "e.txt"), "e\n");
  EXPECT_EQ(h.finish(), 0);
}

}  // namespace merge_harness
}  // namespace vorn::test
