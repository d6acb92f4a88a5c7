/*
 * Runs merges and a rebase with real git in temporary repositories and checks what is reported and
 * what is left on disk. A merge message, when there is one, goes into the argument list that
 * merge_args builds, and run_merge_like runs that list. A stop on conflicts counts as success
 * there, so the tests look for MERGE_HEAD to tell a waiting merge from a finished or aborted one.
 * The last test covers how a pull's outcome is written as JSON.
 */
#include "git/branch/merge_run.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/branch/pull_result.hpp"
#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace {

using vorn::ErrorKind;
using vorn::git::parse_sha;
using vorn::test::GitRepo;
using vorn::test::TempDir;
namespace fs = std::filesystem;
namespace ops = vorn::git::ops;

// Two branches that change one line differently, and a third that adds a file.
void diverge(GitRepo& repo) {
  // Both branches are made before main's next commit, so each forks from "base". Made later, they
  // would already contain "ours" and `other` could not conflict with main.
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("other");
  repo.branch("extra");
  repo.commit("ours", {{"f.txt", "ours\n"}});
  repo.checkout("other");
  repo.commit("theirs", {{"f.txt", "theirs\n"}});
  repo.checkout("extra");
  // This commit touches a file main does not have, so merging `extra` is clean but still needs a
  // merge commit.
  repo.commit("extra", {{"e.txt", "e\n"}});
  repo.checkout("main");
}

// Holds for a repository's main work tree; in a linked one `.git` is a file, not a folder.
fs::path git_dir(const GitRepo& repo) { return repo.path() / ".git"; }

TEST(MergeMessage, GitsTextForEachKindOfRef) {
  GitRepo repo;
  const auto id = *parse_sha(repo.commit("base"));
  struct Case {
    const char* ref;
    std::optional<std::string> expected;
  };
  // nullopt means success without a message, which is different from an error: refs outside
  // branches, remote branches and tags have no text of their own here.
  const Case cases[] = {
      {"refs/heads/topic", "Merge branch 'topic'\n"},
      {"refs/remotes/origin/main", "Merge remote-tracking branch 'origin/main'\n"},
      {"refs/tags/v1", "Merge tag 'v1'\n"},
      {"refs/notes/commits", std::nullopt},
      {"HEAD", std::nullopt},
  };
  for (const Case& c : cases) {
    auto message = ops::merge_message(repo.path(), c.ref, id);
    ASSERT_TRUE(message) << c.ref << ": " << message.error().message();
    EXPECT_EQ(*message, c.expected) << c.ref;
  }
  // Other refs never reach git: a folder that is no repository does not fail them.
  TempDir nowhere;
  EXPECT_EQ(*ops::merge_message(nowhere.path(), "refs/notes/commits", id), std::nullopt);
  // The same folder with a branch ref does fail, which shows that the case above succeeded because
  // git was not asked.
  EXPECT_TRUE(ops::merge_message(nowhere.path(), "refs/heads/topic", id).error().is(ErrorKind::git));
}

TEST(MergeMessage, BlankOutputGivesNoMessage) {
  GitRepo repo;
  const auto id = *parse_sha(repo.commit("base"));
  TempDir bin;
  vorn::test::write_script(bin / "git", "for a; do [ \"$a\" = fmt-merge-msg ] && { cat > /dev/null; printf ' \\n\\t\\n'; exit 0; }; done\nexec '" +
                                            vorn::test::real_git() + "' \"$@\"\n");
  // The old PATH stays behind the new folder because the script itself needs `cat`.
  vorn::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  auto message = ops::merge_message(repo.path(), "refs/heads/topic", id);
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(*message, std::nullopt);
}

TEST(MergeArgs, MessageBeforeTheSeparator) {
  EXPECT_EQ(ops::merge_args(std::nullopt, "refs/heads/x"),
            (vorn::git::cli::Args{"merge", "--no-ff", "--no-edit", "--no-autostash", "--", "refs/heads/x"}));
  // After "--" the ref "-x" cannot be taken for an option. The message has to stand before it, or
  // git would read `-m` as something to merge.
  EXPECT_EQ(ops::merge_args("Merge it\n", "-x"),
            (vorn::git::cli::Args{"merge", "--no-ff", "--no-edit", "--no-autostash", "-m", "Merge it\n", "--", "-x"}));
}

TEST(RunMergeLike, MergesAndStopsOnConflicts) {
  vorn::test::IsolatedHome home;  // the merge commits with the identity git finds in HOME
  GitRepo repo;
  diverge(repo);
  ASSERT_TRUE(ops::run_merge_like(repo.path(), git_dir(repo), ops::merge_args("Merge extra\n", "refs/heads/extra")));
  // The format prints the subject and then the parents, so position 0 means that the given message
  // is the subject.
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s%n%P"}).find("Merge extra"), 0u);
  EXPECT_TRUE(fs::exists(repo.path() / "e.txt"));

  // main and `other` changed the same line of f.txt, so git exits with a failure, yet the result
  // is a success with the merge left open.
  auto stopped = ops::run_merge_like(repo.path(), git_dir(repo), ops::merge_args(std::nullopt, "refs/heads/other"));
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_TRUE(fs::exists(git_dir(repo) / "MERGE_HEAD"));
}

TEST(RunMergeLike, RefusedMergeCommitIsAbortedUnlessConflicted) {
  vorn::test::IsolatedHome home;  // the merge commits with the identity git finds in HOME
  GitRepo repo;
  diverge(repo);
  // Git runs this hook after a clean merge and before the commit, so its refusal alone would leave
  // MERGE_HEAD and the merged files behind.
  vorn::test::write_script(git_dir(repo) / "hooks/pre-merge-commit", "echo 'no merges today' >&2\nexit 1\n");
  const std::string before = repo.head();
  auto refused = ops::run_merge_like(repo.path(), git_dir(repo), ops::merge_args(std::nullopt, "refs/heads/extra"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::hookFailed));
  EXPECT_EQ(refused.error().text(), "no merges today");
  // These checks prove the abort: no merge is open, the file from `extra` is gone and HEAD has not
  // moved.
  EXPECT_FALSE(fs::exists(git_dir(repo) / "MERGE_HEAD"));
  EXPECT_FALSE(fs::exists(repo.path() / "e.txt"));
  EXPECT_EQ(repo.head(), before);

  // Conflicts come first: git never reaches the hook, the merge waits for the user.
  auto conflicted = ops::run_merge_like(repo.path(), git_dir(repo), ops::merge_args(std::nullopt, "refs/heads/other"));
  ASSERT_TRUE(conflicted) << conflicted.error().message();
  EXPECT_TRUE(fs::exists(git_dir(repo) / "MERGE_HEAD"));
}

TEST(RunMergeLike, FailuresWithNothingInProgress) {
  vorn::test::IsolatedHome home;  // the merge commits with the identity git finds in HOME
  GitRepo repo;
  diverge(repo);
  // This hook refuses before the rebase starts, so there is nothing to abort and its text must
  // still come through.
  vorn::test::write_script(git_dir(repo) / "hooks/pre-rebase", "echo 'keep history' >&2\nexit 1\n");
  auto rebase = ops::run_merge_like(repo.path(), git_dir(repo), {"rebase", "--no-autostash", "--", "refs/heads/extra"});
  ASSERT_FALSE(rebase);
  EXPECT_TRUE(rebase.error().is(ErrorKind::hookFailed));
  EXPECT_EQ(rebase.error().text(), "keep history");
  fs::remove(git_dir(repo) / "hooks/pre-rebase");

  // The merge would have to overwrite this uncommitted edit, so git refuses to begin. The edit
  // must survive the failure handling.
  vorn::test::write_file(repo.path() / "f.txt", "mine\n");
  auto local = ops::run_merge_like(repo.path(), git_dir(repo), ops::merge_args(std::nullopt, "refs/heads/other"));
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error().is(ErrorKind::localChanges));
  EXPECT_EQ(vorn::test::read_file(repo.path() / "f.txt"), "mine\n");

  auto missing = ops::run_merge_like(repo.path(), git_dir(repo), ops::merge_args(std::nullopt, "refs/heads/missing"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::git));
}

TEST(PullResultJson, OutcomeFollowsTheOperationResult) {
  GitRepo repo;
  repo.commit("base");
  auto plain = ops::pull_result(repo.path(), std::nullopt, ops::PullOutcome::of(ops::PullOutcomeKind::fastForwarded));
  ASSERT_TRUE(plain) << plain.error().message();
  auto json = nlohmann::ordered_json::parse(ops::to_json_text(std::move(*plain)));
  // Key order is part of the check, hence ordered_json: the plain json type would sort the keys
  // and hide a change. "keptStash" is present even when no stash was kept.
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "head", "keptStash", "outcome"}));
  EXPECT_EQ(json["head"], repo.head());
  EXPECT_EQ(json["outcome"].dump(), R"({"kind":"fastForwarded"})");

  // Any forty characters serve as the stash id here, as the test expects them back unchanged.
  auto choice = ops::pull_result(repo.path(), std::string(40, 'a'), ops::PullOutcome::needs_choice(true, 5, 3));
  ASSERT_TRUE(choice);
  json = nlohmann::ordered_json::parse(ops::to_json_text(std::move(*choice)));
  EXPECT_EQ(json["keptStash"], std::string(40, 'a'));
  EXPECT_EQ(json["outcome"].dump(), R"({"kind":"needsChoice","rewritten":true,"local":5,"remote":3})");
  // The names stand in the order of the enum's values 0 to 6, so adding or moving a kind means
  // changing this list and the count.
  const char* names[] = {"upToDate", "fastForwarded", "merged", "rebased", "reset", "stopped", "needsChoice"};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(ops::pull_outcome_name(ops::PullOutcomeKind(k)), names[k]);
}

}  // namespace
