// The stash commands' request readers and the test for untracked files in a stash,
// on real repositories.

#include "git/commit/stash_ops.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/store/repo.hpp"
#include "support/fixtures.hpp"

namespace vorn::git::ops {
namespace {

using nlohmann::json;
using test::GitRepo;
using test::IsolatedHome;

// The newline would spoil both parse_sha and revisions built by appending, such as plain + "^2".
std::string trim_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A stash commit has the base as its first parent and the saved index as its second; git adds a
// third only for untracked files.
TEST(StashOps, UntrackedFilesAreAThirdParentWithAFilledTree) {
  IsolatedHome home;
  GitRepo repo;
  const std::string base = repo.commit("base", {{"a.txt", "a\n"}});
  test::write_file(repo.path() / "a.txt", "edit\n");
  // Nothing is untracked yet, so despite the option git writes an entry with two parents.
  repo.git({"stash", "push", "-q", "--include-untracked"});
  const std::string plain = trim_newlines(repo.git({"rev-parse", "refs/stash"}));
  test::write_file(repo.path() / "u.txt", "u\n");
  repo.git({"stash", "push", "-q", "--include-untracked"});
  const std::string with_untracked = trim_newlines(repo.git({"rev-parse", "refs/stash"}));
  // A third parent whose tree is empty carries nothing.
  const std::string empty_tree = trim_newlines(repo.git({"mktree"}));
  // With no "-p" this is a root commit, like the one git makes for untracked files.
  const std::string empty_commit = trim_newlines(repo.git({"commit-tree", "-m", "untracked", empty_tree}));
  const std::string tree = trim_newlines(repo.git({"rev-parse", plain + "^{tree}"}));
  // Built by hand from the parts of the plain stash: its base, its index commit and the empty
  // third parent. No ref points to it, which is enough because the check takes an id.
  const std::string hollow =
      trim_newlines(repo.git({"commit-tree", "-p", base, "-p", plain + "^2", "-p", empty_commit, "-m", "hollow", tree}));

  auto opened = repo::open(repo.path());
  ASSERT_TRUE(opened);
  // A failed result compares unequal to false, so this also shows that the read worked.
  EXPECT_EQ(stash_has_untracked(opened->get(), *parse_sha(plain)), false);
  EXPECT_EQ(stash_has_untracked(opened->get(), *parse_sha(with_untracked)), true);
  EXPECT_EQ(stash_has_untracked(opened->get(), *parse_sha(hollow)), false);
  // Forty times "d" is a well-formed id that names no object; it must give an error, as false
  // would claim that the stash was read.
  auto missing = stash_has_untracked(opened->get(), *parse_sha(std::string(40, 'd')));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrorKind::repoRead));
}

TEST(StashOps, RequestReaders) {
  EXPECT_EQ(json({{"sha", "x"}, {"pop", true}, {"other", 1}}).get<StashApplyRequest>(), (StashApplyRequest{"x", true}));
  EXPECT_EQ(json::array({"x", false}).get<StashApplyRequest>(), (StashApplyRequest{"x", false}));
  // The message is optional: an absent field and a null both read as a default request.
  EXPECT_EQ(json::object().get<StashSaveRequest>(), StashSaveRequest{});
  EXPECT_EQ(json({{"message", nullptr}}).get<StashSaveRequest>(), StashSaveRequest{});
  EXPECT_EQ(json::array({"m"}).get<StashSaveRequest>(), StashSaveRequest{"m"});
  EXPECT_EQ(json({{"paths", {"a", "b"}}}).get<StashFilesRequest>(), (StashFilesRequest{{"a", "b"}}));
  EXPECT_EQ(json::object().get<RestoreRequest>(), RestoreRequest{});
  EXPECT_EQ(json({{"stash", "s"}}).get<RestoreRequest>(), RestoreRequest{"s"});

  // Returns the text of the reader's exception. Another exception type escapes and fails the test,
  // and a reader that accepts bad input yields "no failure", which matches none of the expected
  // texts.
  const auto failure = [](auto read) -> std::string {
    try {
      read();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "no failure";
  };
  EXPECT_EQ(failure([] { (void)json({{"sha", "x"}}).get<StashApplyRequest>(); }), "missing field `pop`");
  EXPECT_EQ(failure([] { (void)json({{"sha", "x"}, {"pop", "yes"}}).get<StashApplyRequest>(); }),
            "invalid type for `pop`: expected a boolean");
  EXPECT_EQ(failure([] { (void)json::object().get<StashFilesRequest>(); }), "missing field `paths`");
  // A wrong element is reported as "in `paths`", a wrong field as "for" its name, so the caller
  // can tell the two apart.
  EXPECT_EQ(failure([] { (void)json({{"paths", {1}}}).get<StashFilesRequest>(); }),
            "invalid type in `paths`: expected a string");
  EXPECT_EQ(failure([] { (void)json({{"message", 3}}).get<StashSaveRequest>(); }),
            "invalid type for `message`: expected a string or null");
  // The array form is strict about its length, unlike the object form, which ignores unknown
  // fields.
  EXPECT_EQ(failure([] { (void)json::array({"a", "b"}).get<RestoreRequest>(); }),
            "invalid length 2, expected 1 element");
}

}  // namespace
}  // namespace vorn::git::ops
