/*
 * Checks two lookups against real folders and repositories: what a relative path leads to in the
 * working tree, and which index stages unmerged paths have. The walk gives one of four answers,
 * which the tests compress into an enum by position. The stage tests write entries directly into
 * the index, so no merge has to be staged, and then ask for them by path. The last tests look at
 * how long path lists are split over several git runs and at a run that fails.
 */
#include "git/conflicts/resolve.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/processes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorn::git::resolve;
using vorn::test::TempDir;
using vorn::test::write_file;
using vorn::test::GitRepo;

// The order has to follow the alternatives of WorktreePathState, because answer_of casts the
// variant's index to this enum. A reordered variant would still compile and give wrong names.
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
  // The target does not exist, so a walk that followed links would answer missing. The expected
  // answer is unsafe, which shows that the link itself is judged.
  fs::create_symlink(root / "nowhere", root / "dangling");

  // The answers split by what stops the walk. Links, folders in the place of a file, and empty,
  // "." or ".." components are unsafe. A component that is not there, or that lies below a plain
  // file as in "a.txt/below", is missing, and so is the empty path. The 300-byte name is over the
  // usual limit of 255 for a component, so the system call itself fails.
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
  // The metadata describes the file at the end of the path and not its folder: a regular file of
  // the five bytes written above.
  EXPECT_TRUE(S_ISREG(found.metadata.st_mode));
  EXPECT_EQ(found.metadata.st_size, 5);

  auto failed = walk_worktree_path(root.path(), std::string(300, 'n'));
  ASSERT_TRUE(std::holds_alternative<WorktreeFailure>(failed));
  // The system's own error code is passed on, so a caller can tell a name that is too long from a
  // file that is absent.
  EXPECT_EQ(std::get<WorktreeFailure>(failed).error.value(), ENAMETOOLONG);
}

// Index entries written straight into the index, stage by stage.
void set_stages(const GitRepo& repo, const std::string& lines) {
  // The command reads lines of mode, object name, stage, a tab and the path from standard input.
  // It does not ask whether the objects exist, so invented names will do.
  auto run = vorn::test::run({"git", "update-index", "--index-info"}, repo.path(), {}, lines);
  ASSERT_EQ(run.status, 0) << run.err;
}

TEST(UnmergedEntries, FillsTheSlotsOfTheStagesGitLists) {
  GitRepo repo;
  repo.commit("base", {{"keep.txt", "k\n"}});
  // Each stage has its own digit, which makes a swapped slot visible: 1 for the base, 2 for ours,
  // 3 for theirs. The mode 160000 at stage 3 shows that modes are kept for each stage.
  set_stages(repo, "100644 1111111111111111111111111111111111111111 1\tboth\n"
                   "100644 2222222222222222222222222222222222222222 2\tboth\n"
                   "160000 3333333333333333333333333333333333333333 3\tboth\n"
                   "100644 1111111111111111111111111111111111111111 1\tdeleted by us\n"
                   "100644 3333333333333333333333333333333333333333 3\tdeleted by us\n"
                   "100644 3333333333333333333333333333333333333333 3\tadded by them\n"
                   "100644 2222222222222222222222222222222222222222 2\t*\n"
                   "100644 3333333333333333333333333333333333333333 3\t*\n"
                   "100644 2222222222222222222222222222222222222222 2\tstar-named\n"
                   "100644 3333333333333333333333333333333333333333 3\tstar-named\n");
  auto map = unmerged_entries(repo.path(), {"both", "deleted by us", "added by them", "keep.txt", "absent"});
  ASSERT_TRUE(map) << map.error().message();
  // Five paths are asked for and three come back. keep.txt is in the index but merged, and
  // "absent" is not in it at all; neither gets an empty entry.
  ASSERT_EQ(map->size(), 3u);
  const Stages& both = map->at("both");
  // Slots are indexed by stage number, so slot 0 stays empty for an unmerged path.
  EXPECT_FALSE(both[0]);
  EXPECT_EQ(both[1], (StageEntry{"100644", std::string(40, '1')}));
  EXPECT_EQ(both[2], (StageEntry{"100644", std::string(40, '2')}));
  EXPECT_EQ(both[3], (StageEntry{"160000", std::string(40, '3')}));
  const Stages& deleted = map->at("deleted by us");
  EXPECT_TRUE(deleted[1] && !deleted[2] && deleted[3]);
  const Stages& added = map->at("added by them");
  EXPECT_TRUE(!added[1] && !added[2] && added[3]);

  // Read as a pattern, "*" would also match "star-named" and the other entries. One result shows
  // that paths are taken literally.
  auto star = unmerged_entries(repo.path(), {"*"});
  ASSERT_TRUE(star);
  ASSERT_EQ(star->size(), 1u);
  EXPECT_TRUE(star->contains("*"));

  auto none = unmerged_entries(repo.path(), {"keep.txt"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(UnmergedEntries, LongPathListsGoInSeveralRunsAndAllEntriesAreKept) {
  GitRepo repo;
  repo.commit("base", {{"keep.txt", "k\n"}});
  std::vector<std::string> paths;
  std::string lines;
  // Nine paths of 1000 bytes pass 8192 in the ninth; a last one of 9000 stands alone.
  for (int i = 0; i < 9; ++i) paths.push_back(std::string(200, char('a' + i)) + "/" + std::string(799, 'x'));
  // The first eight paths come to 8000 bytes and the ninth would make 9000, so it opens a second
  // run. This last path does not fit beside it and is over the limit even alone, which makes three
  // runs.
  paths.push_back(std::string(200, 'z') + "/" + std::string(200, 'y') + "/" + std::string(8599, 'w'));
  for (const auto& path : paths)
    lines += "100644 2222222222222222222222222222222222222222 2\t" + path + "\n"
             "100644 3333333333333333333333333333333333333333 3\t" + path + "\n";
  set_stages(repo, lines);

  TempDir bin;
  const fs::path log = bin / "git.log";
  vorn::test::write_script(bin / "git", "echo run >> '" + log.string() + "'\nexec '" + vorn::test::real_git() +
                                            "' \"$@\"\n");
  // PATH changes only after set_stages, otherwise its update-index run would be counted in the log
  // too.
  vorn::test::ScopedEnv path_env("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  auto map = unmerged_entries(repo.path(), paths);
  ASSERT_TRUE(map) << map.error().message();
  EXPECT_EQ(map->size(), paths.size());
  // Looking up each path with both its stages shows that later runs add to the map and do not
  // replace it.
  for (const auto& path : paths) EXPECT_TRUE(map->contains(path) && map->at(path)[2] && map->at(path)[3]);
  EXPECT_EQ(vorn::test::read_file(log), "run\nrun\nrun\n");
}

TEST(UnmergedEntries, AFailedRunIsTheAnswer) {
  TempDir not_a_repo;
  auto map = unmerged_entries(not_a_repo.path(), {"x"});
  // A failed git run must come back as an error, because an empty map would read as "nothing is
  // unmerged".
  ASSERT_FALSE(map);
  EXPECT_TRUE(map.error().is(vorn::ErrorKind::git));
}

}  // namespace
