// New branch names against git's own rules, existing branch names, the branch
// runner's failures and the branch requests as the user interface sends them.

#include "git/branch/branches.hpp"

#include <gtest/gtest.h>

#include <variant>

#include <nlohmann/json.hpp>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::test {
namespace branches_unit {

using nlohmann::json;

// The alternative held in `answer` says what is expected: a string is the full ref name of a
// success, an ErrorKind or ErrorCode is the failure to report.
struct Named {
  std::string name;
  std::variant<std::string, ErrorKind, ErrorCode> answer;
};

std::string describe(const CommandError& error) { return error.message(); }

// The ASSERT lines return from this helper only: a success where a failure was due, or the
// reverse, skips the remaining cases while the calling test goes on. A wrong text or error is
// noted and the loop continues.
template <class F>
void expect_answers(const std::vector<Named>& cases, F&& call) {
  for (const auto& [name, answer] : cases) {
    Result<std::string> got = call(name);
    if (const auto* full = std::get_if<std::string>(&answer)) {
      ASSERT_TRUE(got) << name << ": " << describe(got.error());
      EXPECT_EQ(*got, *full) << name;
    } else {
      ASSERT_FALSE(got) << name << " gave " << *got;
      // Kinds and codes are separate types, so the error is asked with the one the case holds;
      // std::get on the other would throw.
      const bool expected = std::holds_alternative<ErrorKind>(answer) ? got.error().is(std::get<ErrorKind>(answer))
                                                                      : got.error().is(std::get<ErrorCode>(answer));
      EXPECT_TRUE(expected) << name << ": " << describe(got.error());
    }
  }
}

TEST(CheckBranchName, GitsRulesUnchangedNamesAndFreeNamesOnly) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.branch("a");
  repo.branch("other");
  // The round trip through `other` gives git a previous branch, so the shorthand is refused
  // although it would resolve.
  repo.checkout("other");
  repo.checkout("main");  // "@{-1}" now names "other"
  auto opened = git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  // The NUL case needs the explicit length 3. As a plain literal it would end at the NUL and
  // arrive as "a", which exists, so the answer would be branchExists instead of invalidRefName.
  const std::vector<Named> cases = {
      {"fresh", "refs/heads/fresh"},
      {"team/fresh", "refs/heads/team/fresh"},
      {"caf\xc3\xa9", "refs/heads/caf\xc3\xa9"},
      {"main", ErrorKind::branchExists},
      {"a", ErrorKind::branchExists},
      {"@", ErrorKind::invalidRefName},
      {"", ErrorKind::invalidRefName},
      {"a b", ErrorKind::invalidRefName},
      {"x.lock", ErrorKind::invalidRefName},
      {std::string("a\0b", 3), ErrorKind::invalidRefName},
      {"@{-1}", ErrorKind::invalidRefName},
      {"-x", ErrorKind::invalidRefName},
      {"a..b", ErrorKind::invalidRefName},
      {"a/", ErrorKind::invalidRefName},
      {"HEAD", ErrorKind::invalidRefName},
  };
  expect_answers(cases, [&](const std::string& name) {
    return git::refs::check_branch_name(opened->get(), repo.path(), name);
  });
}

TEST(CheckBranchName, NoGitIsGitMissing) {
  IsolatedHome home;
  GitRepo repo;
  auto opened = git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  TempDir empty;
  // PATH changes after the repository is made and opened, so those steps still find git. "fresh"
  // is free and well formed, which leaves the missing program as the reason to fail.
  ScopedEnv path("PATH", empty.path().string());
  auto checked = git::refs::check_branch_name(opened->get(), repo.path(), "fresh");
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is(ErrorKind::gitMissing)) << describe(checked.error());
}

// Form is judged before presence: "-x" names no branch here, yet it must give unusableBranchName
// and not noSuchBranch.
TEST(ExistingBranch, ScreenFormThenPresence) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  // `git branch` refuses a name with a leading dash, so the ref is written directly.
  repo.git({"update-ref", "refs/heads/-dash", "HEAD"});
  // A ref outside refs/heads/ with this short name must not count as a branch.
  repo.git({"update-ref", "refs/tags/only-a-tag", "HEAD"});
  auto opened = git::repo::open(repo.path());
  ASSERT_TRUE(opened);
  const std::vector<Named> cases = {
      {"main", "refs/heads/main"},
      // A branch whose name begins with '-' may exist but is never passed on.
      {"-dash", ErrorCode::unusableBranchName},
      {"@", ErrorCode::unusableBranchName},
      {"-x", ErrorCode::unusableBranchName},
      {"-", ErrorCode::unusableBranchName},
      {"", ErrorCode::malformedRevision},
      {"a..b", ErrorCode::malformedRevision},
      {"gone", ErrorCode::noSuchBranch},
      {"only-a-tag", ErrorCode::noSuchBranch},
  };
  expect_answers(cases, [&](const std::string& name) { return git::refs::existing_branch(opened->get(), name); });
}

TEST(RunBranchCommand, FailuresByGitsText) {
  IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  repo.branch("merged");
  repo.branch("a");
  // "unmerged" is created after this branch gains a commit that main lacks, while "a" stays at
  // main's own commit. So `-d` deletes "a" and refuses "unmerged".
  repo.checkout("merged");
  repo.commit("only here", {{"b.txt", "b\n"}});
  repo.branch("unmerged");
  repo.checkout("main");

  EXPECT_TRUE(git::ops::run_branch_command(repo.path(), {"branch", "-d", "--", "a"}));
  EXPECT_NE(repo.try_git({"rev-parse", "--verify", "-q", "refs/heads/a"}).status, 0);

  auto unmerged = git::ops::run_branch_command(repo.path(), {"branch", "-d", "--", "unmerged"});
  ASSERT_FALSE(unmerged);
  EXPECT_TRUE(unmerged.error().is(ErrorKind::branchNotMerged)) << describe(unmerged.error());

  // With refs/heads/x taken, git cannot create refs/heads/x/y beneath it. The clash is reported as
  // branchExists although no branch x/y exists.
  repo.branch("x");
  auto blocked = git::ops::run_branch_command(repo.path(), {"branch", "--", "x/y"});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().is(ErrorKind::branchExists)) << describe(blocked.error());

  // A failure that fits no specific kind becomes the general git kind and keeps a nonzero exit
  // code.
  auto unknown = git::ops::run_branch_command(repo.path(), {"branch", "--no-such-option"});
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(ErrorKind::git)) << describe(unknown.error());
  EXPECT_NE(unknown.error().exit_code(), 0);

  // Git locks a ref by creating `<ref>.lock`, so this file looks like another process at work.
  // `-D` skips the merge check, which would otherwise refuse this branch first.
  write_file(repo.path() / ".git/refs/heads/unmerged.lock", "");
  auto busy = git::ops::run_branch_command(repo.path(), {"branch", "-D", "--", "unmerged"});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << describe(busy.error());
}

TEST(BranchRequests, ObjectsArraysAndTheReadersTexts) {
  using git::ops::CheckoutRequest;
  // The extra key "x" is ignored, not refused.
  EXPECT_EQ(json({{"name", "n"}, {"at", "refs/heads/main"}, {"checkout", true}, {"stash", false}, {"x", 1}})
                .get<git::ops::CreateBranchRequest>(),
            (git::ops::CreateBranchRequest{"n", "refs/heads/main", true, false}));
  // An array is read by position: name, at, checkout, stash. The two flags differ, so reading them
  // in the wrong order would show.
  EXPECT_EQ(json::array({"n", "at", false, true}).get<git::ops::CreateBranchRequest>(),
            (git::ops::CreateBranchRequest{"n", "at", false, true}));
  EXPECT_EQ(json({{"from", "a"}, {"to", "b"}}).get<git::ops::RenameBranchRequest>(),
            (git::ops::RenameBranchRequest{"a", "b"}));
  EXPECT_EQ(json({{"name", "a"}, {"force", true}}).get<git::ops::DeleteBranchRequest>(),
            (git::ops::DeleteBranchRequest{"a", true}));
  // The target's `kind` decides which field is read next: `name` for a local branch, `sha` for a
  // commit. Both land in the same member of the request.
  EXPECT_EQ(json({{"target", {{"kind", "local"}, {"name", "topic"}}}, {"stash", true}}).get<CheckoutRequest>(),
            (CheckoutRequest{CheckoutRequest::Kind::local, "topic", true}));
  EXPECT_EQ(json({{"target", {{"kind", "commit"}, {"sha", "abc"}}}, {"stash", false}}).get<CheckoutRequest>(),
            (CheckoutRequest{CheckoutRequest::Kind::commit, "abc", false}));

  // Gives the text of a std::invalid_argument, or "read" when nothing was thrown. The JSON
  // library's own exceptions are not of that type and would escape, so a match also proves that
  // the requests' readers made the message.
  const auto failure = [](auto read) -> std::string {
    try {
      read();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "read";
  };
  EXPECT_EQ(failure([] { json({{"name", "a"}}).get<git::ops::DeleteBranchRequest>(); }), "missing field `force`");
  EXPECT_EQ(failure([] { json({{"name", "a"}, {"force", "yes"}}).get<git::ops::DeleteBranchRequest>(); }),
            "invalid type for `force`: expected a boolean");
  EXPECT_EQ(failure([] { json::array({"a"}).get<git::ops::RenameBranchRequest>(); }),
            "invalid length 1, expected 2 elements");
  EXPECT_EQ(failure([] { json({{"from", 1}, {"to", "b"}}).get<git::ops::RenameBranchRequest>(); }),
            "invalid type for `from`: expected a string");
  EXPECT_EQ(failure([] { json({{"target", {{"kind", "remote"}, {"name", "x"}}}, {"stash", true}}).get<CheckoutRequest>(); }),
            "unknown variant `remote`, expected `local` or `commit`");
  // A `name` does not stand in for the `sha` that a commit target needs.
  EXPECT_EQ(failure([] { json({{"target", {{"kind", "commit"}, {"name", "x"}}}, {"stash", true}}).get<CheckoutRequest>(); }),
            "missing field `sha`");
  EXPECT_EQ(failure([] { json({{"target", "topic"}, {"stash", true}}).get<CheckoutRequest>(); }),
            "invalid type for `target`: expected a checkout target object");
}

}  // namespace branches_unit
}  // namespace vorn::test
