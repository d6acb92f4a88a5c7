/*
 * Checks staging, unstaging and discarding a single hunk, from the text of the patch up to real
 * repositories. The path under test starts with a diff shown to the user; its fingerprint and a
 * hunk number form a request, check_hunk refuses sides that do not fit the action, and apply_hunk
 * changes the index or the working file and returns the new status. The helper shown plays the
 * user's part and must be called again after each change, because the fingerprint belongs to the
 * diff of that moment. The tests then compare the index, read through git, with the file on disk.
 */
#include "git/staging/stage_hunk.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "git/diff/file_diff.hpp"
#include "support/fixtures.hpp"
#include "support/held_repo.hpp"

namespace stage_hunk_test {

using namespace vorn::git::stage;
using vorn::CommandError;
using vorn::ErrorCode;
using vorn::ErrorKind;
using vorn::RepoLocks;
using vorn::git::diff::DiffRequest;
using vorn::git::diff::StagedSide;
using vorn::git::diff::UnstagedSide;
using vorn::test::GitRepo;
using vorn::test::read_file;
using vorn::test::write_file;
namespace fs = std::filesystem;

// Twelve numbered lines, far enough apart that changing the first and the last gives
// two hunks.
std::string numbered(const std::string& first = "1", const std::string& last = "12") {
  std::string text = first + "\n";
  for (int i = 2; i < 12; ++i) text += std::to_string(i) + "\n";
  return text + last + "\n";
}

// The request the user interface would send after get_diff showed it the diff.
HunkRequest shown(const GitRepo& repo, DiffRequest diff, std::uint32_t hunk) {
  auto shown_diff = vorn::git::diff::get_diff(repo.path(), diff);
  // A fatal assertion cannot be used in a function that returns a value, so a failed diff is
  // reported here and leaves an empty fingerprint.
  EXPECT_TRUE(shown_diff) << shown_diff.error().message();
  return HunkRequest{std::move(diff), shown_diff ? shown_diff->fingerprint : "", hunk};
}

DiffRequest unstaged(const std::string& path) { return {path, std::nullopt, UnstagedSide{}, false}; }
DiffRequest staged(const std::string& path, std::optional<std::string> old_path = std::nullopt) {
  return {path, std::move(old_path), StagedSide{}, false};
}

// False on success as well, so a call that wrongly goes through fails the expectation.
template <class T>
bool refused_with(const vorn::Result<T>& result, ErrorCode code) {
  return !result && result.error().is(code);
}

TEST(HeaderWithoutModes, DropsOnlyWholeModeLines) {
  EXPECT_EQ(header_without_modes("diff --git a/x b/x\nold mode 100644\nnew mode 100755\nindex 1..2\n"),
            "diff --git a/x b/x\nindex 1..2\n");
  // "old mode" without a number is not a mode line and stays, while a real one is dropped even
  // when it lacks the final newline.
  EXPECT_EQ(header_without_modes("old mode\nold mode 100644\nnew mode 100755"), "old mode\n");
  EXPECT_EQ(header_without_modes(""), "");
}

TEST(HunkPatch, NamesARenamedFileByItsNewPathOnBothSides) {
  struct Case {
    std::string plus_line, expected_header;
  };
  // The new path is taken from the "+++" line and put on both sides, and the similarity, rename
  // and index lines are dropped. For a quoted name the prefix is swapped inside the quotes. The
  // tab git puts after a name with blanks is kept on the "---" and "+++" lines but not on the
  // first.
  const std::vector<Case> cases = {
      {"+++ b/new.txt", "diff --git a/new.txt b/new.txt\n--- a/new.txt\n+++ b/new.txt\n"},
      {"+++ \"b/n\\tw.txt\"", "diff --git \"a/n\\tw.txt\" \"b/n\\tw.txt\"\n--- \"a/n\\tw.txt\"\n+++ \"b/n\\tw.txt\"\n"},
      {"+++ b/a b.txt\t", "diff --git a/a b.txt b/a b.txt\n--- a/a b.txt\t\n+++ b/a b.txt\t\n"},
  };
  for (const auto& c : cases) {
    const std::string header = "diff --git a/old.txt b/new.txt\nsimilarity index 90%\nrename from old.txt\n"
                               "rename to new.txt\nindex 1..2 100644\n--- a/old.txt\n" +
                               c.plus_line + "\n";
    const std::string body = "@@ -1 +1 @@\n-a\n+b\n";
    const std::string text = header + body;
    vorn::git::diff::ParsedHunk hunk;
    // The positions are byte offsets into the whole text, and the hunk begins where the header
    // ends.
    hunk.file_header_start = 0;
    hunk.file_header_end = header.size();
    hunk.text_start = header.size();
    hunk.text_end = text.size();
    auto patch = hunk_patch(text, hunk);
    ASSERT_TRUE(patch) << patch.error().message();
    EXPECT_EQ(*patch, c.expected_header + body) << c.plus_line;
  }
  // Without the "b/" prefix the new path cannot be told, so the patch is refused.
  const std::string broken = "diff --git a/o b/n\nrename from o\nrename to n\n+++ x/n\n";
  vorn::git::diff::ParsedHunk hunk;
  hunk.file_header_end = hunk.text_start = hunk.text_end = broken.size();
  auto patch = hunk_patch(broken, hunk);
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().text(), "malformed diff header");
}

TEST(HunkRequestReader, ReadsObjectsAndArraysAndRefusesOtherHunkNumbers) {
  const nlohmann::json diff = {{"path", "a"}, {"side", {{"kind", "unstaged"}}}, {"ignoreWhitespace", false}};
  // 4294967295 is the largest 32-bit hunk number. Unknown keys are ignored.
  auto read = hunk_request_from_json({{"diff", diff}, {"fingerprint", "f"}, {"hunk", 4294967295u}, {"x", 1}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->hunk, 4294967295u);
  auto array = hunk_request_from_json(nlohmann::json::array({diff, "f", 4294967295u}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, *read);
  // 4294967296 is one too many and must be refused; wrapped to 32 bits it would become hunk 0.
  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json(4294967296u),
                                    nlohmann::json("1")})
    EXPECT_FALSE(hunk_request_from_json({{"diff", diff}, {"fingerprint", "f"}, {"hunk", bad}})) << bad.dump();
  EXPECT_FALSE(hunk_request_from_json({{"diff", diff}, {"hunk", 0}}));
}

TEST(ApplyHunk, BlindAndMismatchedSidesAreRefusedByTheCheck) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", numbered()}});
  // This request also has the wrong side for staging, so the code shows that the whitespace check
  // comes first. A diff that ignores whitespace may not show the lines as they really are, and
  // cannot serve as a patch.
  DiffRequest blind = staged("a.txt");
  blind.ignore_whitespace = true;
  EXPECT_TRUE(refused_with(check_hunk({blind, "", 0}, HunkAction::stage),
                           ErrorCode::whitespaceBlindDiff));
  EXPECT_TRUE(refused_with(check_hunk({staged("a.txt"), "", 0}, HunkAction::stage),
                           ErrorCode::wrongDiffSide));
  EXPECT_TRUE(refused_with(check_hunk({staged("a.txt"), "", 0}, HunkAction::discard),
                           ErrorCode::wrongDiffSide));
  EXPECT_TRUE(refused_with(check_hunk({unstaged("a.txt"), "", 0}, HunkAction::unstage),
                           ErrorCode::wrongDiffSide));
  DiffRequest commit{"a.txt", std::nullopt, vorn::git::diff::CommitSide{repo.head()}, false};
  EXPECT_TRUE(refused_with(check_hunk({commit, "", 0}, HunkAction::unstage),
                           ErrorCode::wrongDiffSide));
}

TEST(ApplyHunk, TheCheckPassesEveryActionOnItsSide) {
  // An empty fingerprint passes here: whether the diff is stale or the hunk exists is found out
  // only by apply_hunk.
  EXPECT_TRUE(check_hunk({unstaged("a.txt"), "", 0}, HunkAction::stage));
  EXPECT_TRUE(check_hunk({unstaged("a.txt"), "", 0}, HunkAction::discard));
  EXPECT_TRUE(check_hunk({staged("a.txt"), "", 0}, HunkAction::unstage));
}

TEST(ApplyHunk, StagesUnstagesAndDiscardsOneHunkOfATrackedFile) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", numbered()}});
  write_file(repo.path() / "a.txt", numbered("one", "twelve"));
  RepoLocks locks;

  // Hunks count from 0, so this is the change of the last line. The first stays unstaged, which is
  // why the file then appears in both lists of the status.
  auto status = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("a.txt"), 1), HunkAction::stage);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(repo.git({"show", ":a.txt"}), numbered("1", "twelve"));
  ASSERT_EQ(status->staged.size(), 1u);
  ASSERT_EQ(status->unstaged.size(), 1u);

  // With the other hunk staged, the remaining one has become number 0. Discarding takes the line
  // back to what the index holds, "1", and keeps "twelve".
  auto discarded = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("a.txt"), 0), HunkAction::discard);
  ASSERT_TRUE(discarded) << discarded.error().message();
  EXPECT_EQ(read_file(repo.path() / "a.txt"), numbered("1", "twelve"));

  // Unstaging changes the index only; the file on disk keeps "twelve".
  auto unstaged_back = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, staged("a.txt"), 0), HunkAction::unstage);
  ASSERT_TRUE(unstaged_back) << unstaged_back.error().message();
  EXPECT_EQ(repo.git({"show", ":a.txt"}), numbered());
  EXPECT_EQ(read_file(repo.path() / "a.txt"), numbered("1", "twelve"));
}

TEST(ApplyHunk, AStaleOrMissingHunkChangesNothing) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", numbered()}, {"b.bin", std::string("\0\1", 2)}});
  write_file(repo.path() / "a.txt", numbered("one"));
  write_file(repo.path() / "b.bin", std::string("\0\2", 2));
  RepoLocks locks;
  HunkRequest request = shown(repo, unstaged("a.txt"), 0);
  // The file changes after the request was made, so the fingerprint no longer fits, although a
  // hunk 0 still exists.
  write_file(repo.path() / "a.txt", numbered("one!"));
  auto stale = apply_hunk(vorn::test::held(locks, repo.path()), request, HunkAction::stage);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is(ErrorKind::staleDiff));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");

  // The fingerprints are fresh here. The text file has only hunk 0, and a binary file has no hunks
  // at all.
  EXPECT_TRUE(refused_with(apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("a.txt"), 1), HunkAction::stage),
                           ErrorCode::noSuchHunk));
  EXPECT_TRUE(refused_with(apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("b.bin"), 0), HunkAction::stage),
                           ErrorCode::noSuchHunk));
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "");
}

TEST(ApplyHunk, AHunkThatRanPastTheLineBudgetIsTooLarge) {
  GitRepo repo;
  std::string old_text, new_text;
  // The two versions share no line, so the diff is one hunk of 20100 removed and 20100 added
  // lines. What is kept of it is cut short, and a patch made from it would be incomplete.
  for (int i = 0; i < 20100; ++i) old_text += "l" + std::to_string(i) + "\n";
  for (int i = 0; i < 20100; ++i) new_text += "m" + std::to_string(i) + "\n";
  repo.commit("one", {{"big.txt", old_text}});
  write_file(repo.path() / "big.txt", new_text);
  RepoLocks locks;
  EXPECT_TRUE(refused_with(apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("big.txt"), 0), HunkAction::stage),
                           ErrorCode::hunkTooLarge));
}

TEST(ApplyHunk, UnstagingAHunkOfARenameKeepsTheRename) {
  GitRepo repo;
  repo.commit("one", {{"old name.txt", numbered()}});
  repo.git({"mv", "old name.txt", "new name.txt"});
  write_file(repo.path() / "new name.txt", numbered("one"));
  repo.git({"add", "new name.txt"});
  RepoLocks locks;
  // The old path goes along so that the diff pairs the two names and shows one changed line, not a
  // whole new file.
  auto status =
      apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, staged("new name.txt", "old name.txt"), 0), HunkAction::unstage);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(repo.git({"show", ":new name.txt"}), numbered());
  // R100 means that the rename is still staged and the contents are now identical. A patch that
  // kept its rename lines would, applied in reverse, have undone the rename too.
  EXPECT_EQ(repo.git({"diff", "--cached", "-M", "--name-status"}), "R100\told name.txt\tnew name.txt\n");
}

TEST(ApplyHunk, AModeChangeStaysBehindWhenItsContentIsStaged) {
  GitRepo repo;
  repo.commit("one", {{"run.sh", numbered()}});
  write_file(repo.path() / "run.sh", numbered("one"));
  // The diff now carries mode lines as well as the hunk. Staging them would make the file
  // executable in the index, where the mode must stay 100644.
  fs::permissions(repo.path() / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  RepoLocks locks;
  auto status = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("run.sh"), 0), HunkAction::stage);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(repo.git({"show", ":run.sh"}), numbered("one"));
  EXPECT_EQ(repo.git({"ls-files", "-s", "--", "run.sh"}).substr(0, 6), "100644");
}

TEST(ApplyHunk, ANewFileIsStagedOrDiscardedWhole) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  write_file(repo.path() / "new.txt", "x\ny\n");
  write_file(repo.path() / "gone.txt", "z\n");
  write_file(repo.path() / "intent.txt", "i\n");
  // This puts the path into the index without its content, so discarding has to remove both the
  // file and that entry.
  repo.git({"add", "-N", "intent.txt"});
  RepoLocks locks;

  auto added = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("new.txt"), 0), HunkAction::stage);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(repo.git({"show", ":new.txt"}), "x\ny\n");

  auto gone = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("gone.txt"), 0), HunkAction::discard);
  ASSERT_TRUE(gone) << gone.error().message();
  // An untracked file has no earlier version to return to, so discarding its only hunk deletes it.
  EXPECT_FALSE(fs::exists(repo.path() / "gone.txt"));

  auto intent = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("intent.txt"), 0), HunkAction::discard);
  ASSERT_TRUE(intent) << intent.error().message();
  EXPECT_FALSE(fs::exists(repo.path() / "intent.txt"));
  EXPECT_EQ(repo.git({"ls-files", "--", "intent.txt"}), "");
}

TEST(ApplyHunk, StagingAnIntentToAddFileAddsItsContent) {
  GitRepo repo;
  repo.commit("one", {{"a.txt", "a\n"}});
  // The name looks like an option, and its brackets like a pattern. Git must get it after "--" and
  // taken literally: "-n" would mean a dry run, and "[x]" would match a plain "x".
  write_file(repo.path() / "-n [x].txt", "x\n");
  repo.git({"add", "-N", "--", "-n [x].txt"});
  RepoLocks locks;
  auto added = apply_hunk(vorn::test::held(locks, repo.path()), shown(repo, unstaged("-n [x].txt"), 0), HunkAction::stage);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(repo.git({"show", ":-n [x].txt"}), "x\n");
}

}  // namespace stage_hunk_test
