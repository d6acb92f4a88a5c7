/*
 * Checks how a relative path is walked down from a work tree's root, one table row per kind of
 * path, and what the answer carries. Real files, folders and links are made in a temporary folder,
 * and the variant that comes back is reduced to an enum for comparison. A second test opens the
 * found and failure alternatives to look at their contents.
 */
#include "git/resolve.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn::git::resolve;
using vorn::test::TempDir;
using vorn::test::write_file;

// The order must be that of the alternatives in WorktreePathState, as answer_of casts the
// variant's index straight to this enum.
enum class Answer { found, missing, unsafe, failure };

Answer answer_of(const WorktreePathState& state) { return Answer(state.index()); }

TEST(WalkWorktreePath, RefusesLinksAndOddComponents) {
  TempDir root;
  write_file(root / "a.txt", "a");
  write_file(root / "dir/b.txt", "b");
  write_file(root / "back\\slash.png", "c");
  write_file(root / "colon:name", "d");
  fs::create_directory(root / "empty");
  fs::create_directory_symlink(root / "dir", root / "dir-link");
  fs::create_symlink(root / "a.txt", root / "a-link");
  // A link to nothing is unsafe and not missing, so the link itself is looked at before its
  // target.
  fs::create_symlink(root / "nowhere", root / "dangling");

  struct Case {
    std::string relative;
    Answer answer;
  } cases[] = {
      {"a.txt", Answer::found},
      {"dir/b.txt", Answer::found},
      {"back\\slash.png", Answer::found},
      {"colon:name", Answer::found},
      {"dir-link/b.txt", Answer::unsafe},
      {"a-link", Answer::unsafe},
      {"dangling", Answer::unsafe},
      {"dir", Answer::unsafe},
      {"empty", Answer::unsafe},
      {"a.txt/below", Answer::missing},
      {"absent.txt", Answer::missing},
      {"absent/b.txt", Answer::missing},
      {"", Answer::missing},
      {"dir//b.txt", Answer::unsafe},
      {"./a.txt", Answer::unsafe},
      {"dir/../a.txt", Answer::unsafe},
      {"dir/", Answer::unsafe},
      {std::string(300, 'n') + "/x", Answer::failure},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_of(walk_worktree_path(root.path(), c.relative)), c.answer) << c.relative;
}

TEST(WalkWorktreePath, FoundCarriesThePathAndTheFilesOwnMetadata) {
  TempDir root;
  write_file(root / "dir/b.txt", "12345");
  auto state = walk_worktree_path(root.path(), "dir/b.txt");
  ASSERT_TRUE(std::holds_alternative<WorktreeFound>(state));
  const auto& found = std::get<WorktreeFound>(state);
  EXPECT_EQ(found.path, root.path() / "dir/b.txt");
  EXPECT_TRUE(S_ISREG(found.metadata.st_mode));
  EXPECT_EQ(found.metadata.st_size, 5);

  // A component of 300 characters is longer than common file systems allow (255). The system's
  // error is kept as a failure and not taken for an absent file.
  auto failed = walk_worktree_path(root.path(), std::string(300, 'n'));
  ASSERT_TRUE(std::holds_alternative<WorktreeFailure>(failed));
  EXPECT_EQ(std::get<WorktreeFailure>(failed).error.value(), ENAMETOOLONG);
}

}  // namespace
