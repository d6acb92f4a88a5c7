/*
 * Runs the shared steps around repository operations against real repositories: the idle check,
 * git commands with pathspecs, turning text into a commit, and the result sent back as JSON. The
 * small helpers open the repository anew on each call, so every answer reflects what the preceding
 * git commands left on disk. Failures are compared by error code or kind, since callers tell the
 * cases apart that way. The last test covers reading a kept stash from JSON, where the
 * optional-like result and the throwing from_json must refuse the same inputs.
 */
#include "git/ops/ops.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "git/run/cli.hpp"
#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace {

using vorn::ErrorCode;
using vorn::test::GitRepo;

// An empty optional means idle. A check that itself fails yields noPaths, a code none of the tests
// expects, so it cannot pass for idle.
std::optional<ErrorCode> idle_answer(const GitRepo& repo) {
  auto opened = vorn::git::repo::open(repo.path());
  EXPECT_TRUE(opened);
  auto idle = vorn::git::ops::check_idle(opened->get());
  EXPECT_TRUE(idle) << idle.error().message();
  return idle ? *idle : std::optional<ErrorCode>(ErrorCode::noPaths);
}

// Two branches that change one line differently.
void diverge_one_line(GitRepo& repo) {
  // The branch is made before "ours" is committed, so both sides start from "base" and any merge
  // of the two conflicts. It ends on main, ready to merge other.
  repo.commit("base", {{"f.txt", "base\n"}});
  repo.branch("other");
  repo.commit("ours", {{"f.txt", "ours\n"}});
  repo.checkout("other");
  repo.commit("theirs", {{"f.txt", "theirs\n"}});
  repo.checkout("main");
}

TEST(CheckIdle, FreshAndCleanRepositoriesAreIdle) {
  GitRepo fresh;
  EXPECT_EQ(idle_answer(fresh), std::nullopt);
  fresh.commit("first", {{"a.txt", "a\n"}});
  EXPECT_EQ(idle_answer(fresh), std::nullopt);
}

// The stopped merge leaves both a paused operation and unmerged entries; only the operation is
// reported.
TEST(CheckIdle, APausedOperationComesBeforeItsConflicts) {
  GitRepo repo;
  diverge_one_line(repo);
  EXPECT_NE(repo.try_git({"merge", "other"}).status, 0);
  EXPECT_EQ(idle_answer(repo), ErrorCode::operationInProgress);
}

TEST(CheckIdle, ConflictsLeftByAStashPopWithNothingPaused) {
  GitRepo repo;
  repo.commit("base", {{"f.txt", "base\n"}});
  std::ofstream(repo.path() / "f.txt") << "stashed\n";
  repo.git({"stash"});
  // This changes the line the stash also changed, so the pop conflicts. A stash pop records no
  // operation in progress, which leaves the unmerged entries as the only reason not to be idle.
  repo.commit("moved on", {{"f.txt", "moved on\n"}});
  EXPECT_NE(repo.try_git({"stash", "pop"}).status, 0);
  EXPECT_EQ(idle_answer(repo), ErrorCode::unresolvedConflicts);
  auto opened = vorn::git::repo::open(repo.path());
  auto guard = vorn::git::ops::require_idle(opened->get());
  ASSERT_FALSE(guard);
  EXPECT_TRUE(guard.error().is(ErrorCode::unresolvedConflicts));
}

// The staged names come back in byte order, each ended by a NUL. The explicit length, 2 + 3 + 8 +
// 4 = 17, keeps those NULs in the expected string.
TEST(RunWithPathspecs, NamesReachGitLiterallyAndWhole) {
  GitRepo repo;
  repo.commit("first", {{"keep.txt", "k\n"}});
  // Read as usual, "-n" would be an option, "*" and "x?y" would be patterns and "a b.txt" could be
  // split. other.txt is there to be caught if "*" were expanded.
  for (const char* name : {"-n", "*", "a b.txt", "x?y", "other.txt"}) std::ofstream(repo.path() / name) << name;
  ASSERT_TRUE(vorn::git::cli::collect(
      {.folder = repo.path(), .args = {"add", "-A"}, .pathspecs = std::vector<std::string>{"-n", "*", "a b.txt", "x?y"}}));
  // "*" named itself only: other.txt stays untracked.
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only", "-z"}), std::string("*\0-n\0a b.txt\0x?y\0", 17));
  EXPECT_EQ(repo.git({"status", "--porcelain", "--", "other.txt"}), "?? other.txt\n");
}

TEST(RunWithPathspecs, RefusalsAndGitFailures) {
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  // An empty list is an error and not the same as no pathspecs: a bare "add -A" would stage the
  // whole tree.
  auto empty = vorn::git::cli::collect({.folder = repo.path(), .args = {"add", "-A"}, .pathspecs = std::vector<std::string>{}});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(ErrorCode::noPaths));

  std::ofstream(repo.path() / "a.txt") << "changed\n";
  // git creates this file to lock the index, so its presence makes the add fail as if another
  // process were writing.
  std::ofstream(repo.path() / ".git" / "index.lock") << "";
  auto busy = vorn::git::cli::collect({.folder = repo.path(), .args = {"add", "-A"}, .pathspecs = std::vector<std::string>{"a.txt"}});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(vorn::ErrorKind::repoBusy)) << busy.error().message();

  // The lock is still in place, but an unknown subcommand fails before git touches the index, so
  // the kind is git and not repoBusy.
  auto unknown =
      vorn::git::cli::collect({.folder = repo.path(), .args = {"no-such-subcommand"}, .pathspecs = std::vector<std::string>{"a.txt"}});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(vorn::ErrorKind::git));
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The repository closes on return; callers keep only the id or the error.
vorn::Result<vorn::git::ObjectId> resolved(const GitRepo& repo, std::string_view text) {
  auto opened = vorn::git::repo::open(repo.path());
  EXPECT_TRUE(opened);
  return vorn::git::ops::resolve_commit(opened->get(), text);
}

TEST(ResolveCommit, IdsAndRefsReachTheirCommit) {
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  repo.tag("v1", "annotated");
  // This tag points at the tag object v1, not at the commit, so resolving it takes two peeling
  // steps.
  repo.git({"tag", "-a", "-m", "outer", "v1-outer", "v1"});
  repo.branch("topic");
  const std::string second = repo.commit("second", {{"a.txt", "b\n"}});
  repo.git({"tag", "topic"});  // a tag named like a branch shadows it
  repo.git({"update-ref", "refs/remotes/origin/main", first});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  const std::string tag_object = trimmed(repo.git({"rev-parse", "v1-outer"}));
  const std::string inner_tag = trimmed(repo.git({"rev-parse", "v1"}));
  // If these ids equalled the commit's, the tag cases below would pass without peeling anything.
  ASSERT_NE(tag_object, first);
  ASSERT_NE(inner_tag, first);

  // The tag topic was made at HEAD, the second commit, while the branch stayed on the first, so
  // "topic" gives second and "refs/heads/topic" gives first. "origin" goes through
  // refs/remotes/origin/HEAD to origin/main, which is at first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {second, second},      {tag_object, first},          {inner_tag, first},          {"HEAD", second},  {"main", second},
      {"refs/heads/topic", first}, {"topic", second},      {"v1", first},     {"tags/v1-outer", first},
      {"origin/main", first}, {"origin", first},           {"refs/remotes/origin/HEAD", first}};
  for (const auto& [text, commit] : cases) {
    auto id = resolved(repo, text);
    ASSERT_TRUE(id) << text << ": " << id.error().message();
    EXPECT_EQ(id->hex(), commit) << text;
  }
}

TEST(ResolveCommit, FailuresByKind) {
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string blob = trimmed(repo.git({"rev-parse", "HEAD:a.txt"}));
  // A well-formed id that no object in the repository has.
  const std::string missing(40, 'e');
  repo.git({"update-ref", "refs/tags/to-tree", tree});

  // These objects exist but lead to no commit, so the kind is repoRead rather than unknownCommit.
  for (const std::string& not_commit : {tree, blob}) {
    auto peeled = resolved(repo, not_commit);
    ASSERT_FALSE(peeled) << not_commit;
    EXPECT_TRUE(peeled.error().is(vorn::ErrorKind::repoRead)) << peeled.error().message();
  }
  auto ref_to_tree = resolved(repo, "to-tree");
  ASSERT_FALSE(ref_to_tree);
  EXPECT_TRUE(ref_to_tree.error().is(vorn::ErrorKind::repoRead));

  auto absent = resolved(repo, missing);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().is(vorn::ErrorKind::unknownCommit));
  EXPECT_NE(absent.error().message().find(missing), std::string::npos) << absent.error().message();

  // Forty upper-case E's are not taken as an id: they end as noSuchRef, where the lower-case form
  // above gives unknownCommit.
  for (const char* text : {"refs/heads/x", "x", "EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE"}) {
    auto none = resolved(repo, text);
    ASSERT_FALSE(none) << text;
    EXPECT_TRUE(none.error().is(ErrorCode::noSuchRef)) << text << ": " << none.error().message();
  }
  // Two dots are not allowed in a ref name, which is reported apart from a valid name that is
  // merely absent.
  auto malformed = resolved(repo, "a..b");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().is(vorn::ErrorKind::repoRead));

  // HEAD itself exists here but names a branch without commits, so this is not noSuchRef.
  GitRepo unborn;
  auto head = resolved(unborn, "HEAD");
  ASSERT_FALSE(head);
  EXPECT_TRUE(head.error().is(vorn::ErrorKind::repoRead));
}

nlohmann::json result_json(const GitRepo& repo, std::optional<std::string> kept = std::nullopt) {
  auto result = vorn::git::ops::op_result(repo.path(), std::move(kept));
  EXPECT_TRUE(result) << result.error().message();
  // EXPECT_TRUE does not end the function, so the failed result must not be dereferenced below.
  if (!result) return nullptr;
  return nlohmann::json::parse(vorn::git::ops::to_json_text(std::move(*result)));
}

TEST(OpResult, HeadAfterTheStatusAndTheKeptStashPassedThrough) {
  GitRepo repo;
  auto unborn = result_json(repo);
  // Indexing a null JSON value by key silently turns it into an object with null members, so
  // without this check a failed result would satisfy the two null checks that follow.
  ASSERT_TRUE(unborn.is_object());
  EXPECT_TRUE(unborn["head"].is_null());
  EXPECT_TRUE(unborn["keptStash"].is_null());
  EXPECT_EQ(unborn["status"]["unborn"], true);

  const std::string first = repo.commit("first", {{"a.txt", "a\n"}});
  const std::string second = repo.commit("second", {{"a.txt", "b\n"}});
  EXPECT_EQ(result_json(repo)["head"], second);
  EXPECT_EQ(result_json(repo, "any \"text\"")["keptStash"], "any \"text\"");

  repo.git({"checkout", "--detach", first});
  EXPECT_EQ(result_json(repo)["head"], first);

  // A branch whose own ref is symbolic holds no id.
  repo.git({"symbolic-ref", "refs/heads/alias", "refs/heads/main"});
  repo.git({"symbolic-ref", "HEAD", "refs/heads/alias"});
  // HEAD leads through alias to main, which has a commit, yet the answer is null.
  EXPECT_TRUE(result_json(repo)["head"].is_null());

  auto text = vorn::git::ops::op_result(repo.path(), "k");
  ASSERT_TRUE(text);
  // The raw text is compared because parsing would lose the member order. HEAD still goes through
  // alias, hence the null head.
  const std::string body = vorn::git::ops::to_json_text(std::move(*text));
  EXPECT_TRUE(body.starts_with("{\"status\":{")) << body;
  EXPECT_TRUE(body.ends_with(",\"head\":null,\"keptStash\":\"k\"}")) << body;
}

TEST(OpResult, NotARepositoryFailsWithoutAnAnswer) {
  vorn::test::TempDir dir;
  auto result = vorn::git::ops::op_result(dir.path(), "kept");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(vorn::ErrorKind::notARepo)) << result.error().message();
}

// The object form takes its members in any order and ignores extra ones; the array form needs
// exactly two elements.
TEST(KeptStash, ObjectAndPairFormsAndRefusals) {
  using vorn::git::ops::KeptStash;
  using vorn::git::ops::StashFinish;
  const std::vector<std::pair<const char*, KeptStash>> good = {
      {R"({"sha":"abc","finish":"pop"})", {"abc", StashFinish::pop}},
      {R"({"finish":"drop","other":1,"sha":"abc"})", {"abc", StashFinish::drop}},
      {R"(["abc","drop"])", {"abc", StashFinish::drop}},
  };
  for (const auto& [text, expected] : good) {
    auto kept = vorn::git::ops::kept_stash_from_json(nlohmann::json::parse(text));
    ASSERT_TRUE(kept) << text << ": " << kept.error();
    EXPECT_EQ(*kept, expected) << text;
  }
  // Both members are required, sha must be a string, and finish must be exactly "pop" or "drop",
  // so "Pop" is refused.
  for (const char* text : {R"({"sha":"abc","finish":"commit"})", R"({"sha":"abc"})", R"({"finish":"pop"})",
                           R"({"sha":1,"finish":"pop"})", R"(["abc"])", R"(["abc","pop",1])", R"(["abc","Pop"])",
                           R"("abc")"}) {
    EXPECT_FALSE(vorn::git::ops::kept_stash_from_json(nlohmann::json::parse(text))) << text;
    KeptStash into;
    // The unqualified call finds from_json through the namespace of KeptStash, as the JSON library
    // does in its own conversions.
    EXPECT_THROW(from_json(nlohmann::json::parse(text), into), std::invalid_argument) << text;
  }
}

}  // namespace
