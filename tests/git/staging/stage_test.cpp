// Staging, unstaging and discarding whole files on real repositories, called
// directly; the git runs counted through a git on PATH that logs its arguments.

#include "git/staging/stage.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/held_repo.hpp"
#include "support/processes.hpp"

namespace vorn::git::stage {
namespace {

using test::GitRepo;
using test::nul_list;
using test::TempDir;
using test::read_file;
using test::write_file;
namespace fs = std::filesystem;

// With -z each entry is a status letter and a path, each ended by a NUL and unquoted. The expected
// lists therefore alternate letter and name, and a name such as "a b.txt" comes out as it is on
// disk.
std::string staged_names(const GitRepo& repo) { return repo.git({"diff", "--cached", "--name-status", "-z"}); }
std::string index_names(const GitRepo& repo) { return repo.git({"ls-files", "-z"}); }

// f.txt changed on both sides of a merge that stopped on it.
void make_conflict(GitRepo& repo) {
  // Both files differ between the two sides, so the merge leaves f.txt and dir/g.txt unmerged. The
  // second one lets a test reach a conflict through the folder path "dir" alone.
  repo.commit("base", {{"f.txt", "base\n"}, {"dir/g.txt", "g\n"}});
  repo.branch("topic");
  repo.checkout("topic");
  repo.commit("theirs", {{"f.txt", "theirs\n"}, {"dir/g.txt", "g2\n"}});
  repo.checkout("main");
  repo.commit("ours", {{"f.txt", "ours\n"}, {"dir/g.txt", "g3\n"}});
  // A non-zero exit is the wanted result here. ASSERT_NE returns from the enclosing function on
  // failure, which is why this helper has to return void.
  ASSERT_NE(repo.try_git({"merge", "topic"}).status, 0);
}

// A git first on PATH that notes its arguments, one line per run.
struct LoggingGit {
  // The log path is built from dir, so dir has to be declared first. Members are destroyed in
  // reverse order, so the PATH override goes before the folder that holds the script.
  TempDir dir;
  fs::path log = dir / "git.log";
  std::unique_ptr<test::ScopedEnv> path;
  LoggingGit() {
    // "$*" joins the arguments with spaces into one log line, while "$@" hands them on unchanged.
    // The real git is started by the path real_git() gives, not by a search through PATH that
    // would find this script again. Because of exec it keeps the caller's standard input and
    // answers with its own exit status.
    test::write_script(dir / "git", "echo \"$*\" >> '" + log.string() + "'\nexec '" + test::real_git() + "' \"$@\"\n");
    path = std::make_unique<test::ScopedEnv>("PATH", dir.path().string() + ":" + std::getenv("PATH"));
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    // The script creates the log on its first run, so a missing file means that no git has been
    // started yet.
    if (!fs::exists(log)) return lines;
    std::string all = read_file(log);
    for (std::size_t at = 0; at < all.size();) {
      // echo ends each record with a line feed, so the search finds one from every start position
      // and the next record begins right after it. An argument holding a line feed would be split
      // into two entries.
      std::size_t nl = all.find('\n', at);
      lines.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return lines;
  }
  // Counts the runs that contain the text, not its occurrences. Callers put spaces around a word,
  // as in " add -A ", so that it matches whole arguments and not a piece of a longer one.
  std::size_t count(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& line : runs()) n += line.find(part) != std::string::npos;
    return n;
  }
};

TEST(StagePaths, ChunksHoldAtMost8192BytesAndAtLeastOnePath) {
  // A path costs its length plus one NUL, here 9 + 1 = 10 bytes. 8192 / 10 gives 819 paths to a
  // chunk, so three chunks take 2457 and the fourth holds the remaining 543.
  std::vector<std::string> nine(3000, "123456789");
  auto chunks = path_chunks(nine);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 819u);
  EXPECT_EQ(chunks[1].size(), 819u);
  EXPECT_EQ(chunks[2].size(), 819u);
  EXPECT_EQ(chunks[3].size(), 3000u - 3 * 819);

  // With the NUL, "a" costs 2 bytes and the long path 8193, more than a whole chunk, yet it must
  // still be handed out. "b" and the 8189 letters cost 2 + 8190 = 8192 and share a chunk, which
  // leaves no room for "c".
  std::vector<std::string> mixed{"a", std::string(8192, 'x'), "b", std::string(8189, 'y'), "c"};
  auto cut = path_chunks(mixed);
  ASSERT_EQ(cut.size(), 4u);
  EXPECT_EQ(cut[0].size(), 1u);  // "a" + the long path would pass 8192
  EXPECT_EQ(cut[1].size(), 1u);  // a path longer than a chunk stands alone
  EXPECT_EQ(cut[2].size(), 2u);  // 2 + 8190 bytes fit exactly
  EXPECT_EQ(cut[3].size(), 1u);
  EXPECT_TRUE(path_chunks(std::vector<std::string>{}).empty());
}

TEST(StagePaths, TheOutputRunAnswersAFailedExitAndTheCheckedOneItsError) {
  test::IsolatedHome home;
  GitRepo repo;
  // An empty list is answered with noPaths and not passed on to git, where a command without paths
  // could mean something else.
  auto empty = run_with_paths(repo.path(), {"add"}, {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(ErrorCode::noPaths));
  // The plain variant succeeds as soon as git has run: the caller gets the exit status and the
  // error text to judge for itself. The checked variant turns the same non-zero exit into an error
  // of kind git.
  auto failed = run_with_paths(repo.path(), {"add"}, {"no such file"});
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_NE(failed->status, 0);
  EXPECT_NE(failed->err.find("no such file"), std::string::npos) << failed->err;
  auto checked = run_with_paths_checked(repo.path(), {"add"}, {"no such file"});
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is(ErrorKind::git));
  // Read as a pattern, "[a]" is a character class that matches the file "a" as well. Only the
  // literally named file in the index proves that the paths are not treated as patterns.
  write_file(repo.path() / "[a]", "literal\n");
  write_file(repo.path() / "a", "pattern match\n");
  ASSERT_TRUE(run_with_paths_checked(repo.path(), {"add"}, {"[a]"}));
  EXPECT_EQ(index_names(repo), nul_list({"[a]"}));
}

TEST(StageFiles, AwkwardNamesStageExactlyThemselves) {
  test::IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"gone.txt", "g\n"}, {"kept.txt", "k\n"}});
  // Each name would go wrong if git interpreted it: "-n" is the dry-run option of add, and "*.txt"
  // as a pattern would also take other.txt and the changed kept.txt. Those two are left out of the
  // request and must stay unstaged.
  for (const char* name : {"a b.txt", "-n", "*.txt", "other.txt"}) write_file(repo.path() / name, "x\n");
  write_file(repo.path() / "kept.txt", "changed\n");
  fs::remove(repo.path() / "gone.txt");
  RepoLocks locks;

  auto status = stage_files(test::held(locks, repo.path()), {"a b.txt", "-n", "*.txt", "gone.txt"});
  ASSERT_TRUE(status) << status.error().message();
  // Entries come in byte order of their paths, so "*" precedes "-", which precedes the letters.
  // The removed gone.txt is staged as a deletion although no file is there to add.
  EXPECT_EQ(staged_names(repo), nul_list({"A", "*.txt", "A", "-n", "A", "a b.txt", "D", "gone.txt"}));
  ASSERT_EQ(status->staged.size(), 4u);
  EXPECT_EQ(status->staged[0].path, "*.txt");

  // "a b.txt" would match "*.txt" as a pattern, so its staying staged shows that unstaging is
  // literal too. gone.txt returns to the index from HEAD while its file is still missing.
  status = unstage_files(test::held(locks, repo.path()), {"*.txt", "gone.txt"});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(staged_names(repo), nul_list({"A", "-n", "A", "a b.txt"}));
}

TEST(StageFiles, RequestsOnPathListsAreCheckedWithoutTheRepository) {
  // No repository is created, so check_paths has to decide from the strings alone. The second case
  // puts a good path before the bad one: a single bad entry refuses the whole list.
  struct Case {
    std::vector<std::string> paths;
    ErrorCode code;
  } cases[] = {{{}, ErrorCode::noPaths}, {{"a.txt", ".git/config"}, ErrorCode::pathOutsideRepo},
               {{"../up"}, ErrorCode::pathOutsideRepo}};
  for (const Case& c : cases) {
    auto checked = check_paths(c.paths);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().is(c.code)) << checked.error().message();
  }
  EXPECT_TRUE(check_paths({"a.txt", "dir/-n", "*.txt"}));
}

TEST(StageFiles, ConflictsRefuseTheirPathsAndTheWholeTreeCommands) {
  test::IsolatedHome home;
  GitRepo repo;
  make_conflict(repo);
  write_file(repo.path() / "new.txt", "n\n");
  RepoLocks locks;
  // The -s listing shows mode, object id and stage number, so comparing it later reveals any
  // change to the index, including a conflict entry collapsed to stage 0 or new.txt staged along
  // with the refused f.txt.
  const std::string before = repo.git({"ls-files", "-s"});

  // A folder path matches the unmerged file below it.
  for (const std::vector<std::string>& paths : std::vector<std::vector<std::string>>{{"new.txt", "f.txt"}, {"dir"}}) {
    auto refused = stage_files(test::held(locks, repo.path()), paths);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorCode::unresolvedConflicts)) << refused.error().message();
  }
  for (auto* body : {&stage_all, &unstage_all}) {
    auto refused = body(test::held(locks, repo.path()));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ErrorCode::unresolvedConflicts));
  }
  EXPECT_EQ(repo.git({"ls-files", "-s"}), before);

  // Other paths still stage; a long list is checked in several runs and staged in one.
  std::vector<std::string> paths{"new.txt"};
  // The NUL-ended sizes are 8 bytes for new.txt, then 10 x 15, 90 x 16 and 900 x 17 for the
  // numbered names, 16898 in all. Two chunks hold at most 16384 bytes, so the conflict check needs
  // a third run.
  for (int i = 0; i < 1000; ++i) paths.push_back("missing-path-" + std::to_string(i));
  LoggingGit logging;
  auto many = stage_files(test::held(locks, repo.path()), paths);
  // git refuses pathspecs that match nothing: the check ran, then git answered.
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().is(ErrorKind::git)) << many.error().message();
  EXPECT_EQ(logging.count("ls-files -z --unmerged --"), 3u);  // 16898 bytes with the NULs
  EXPECT_EQ(logging.count(" add -A "), 1u);

  // The merge is still unresolved at this point, so a conflict elsewhere in the tree does not
  // block a path that has none itself.
  auto one = stage_files(test::held(locks, repo.path()), {"new.txt"});
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_NE(repo.git({"ls-files", "-s", "new.txt"}), "");
}

TEST(StageFiles, AHeldIndexLockIsRepoBusyAndTheLockIsReleased) {
  test::IsolatedHome home;
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a\n"}});
  write_file(repo.path() / "a.txt", "b\n");
  // Git creates index.lock exclusively before it writes the index, so an existing one makes every
  // index-writing command fail as if another git were at work.
  write_file(repo.path() / ".git/index.lock", "");
  RepoLocks locks;
  // The unary plus turns each captureless lambda into a plain function pointer, which gives the
  // braced list a single element type. All the calls share one RepoLocks, so a refused call that
  // kept its hold would get in the way of the next one.
  for (auto run : {+[](RepoLocks& l, const std::string& f) { return stage_files(test::held(l, f), {"a.txt"}); },
                   +[](RepoLocks& l, const std::string& f) { return stage_all(test::held(l, f)); },
                   +[](RepoLocks& l, const std::string& f) { return unstage_all(test::held(l, f)); }}) {
    auto busy = run(locks, repo.path());
    ASSERT_FALSE(busy);
    EXPECT_TRUE(busy.error().is(ErrorKind::repoBusy)) << busy.error().message();
  }
  fs::remove(repo.path() / ".git/index.lock");
  auto staged = stage_all(test::held(locks, repo.path()));
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(staged_names(repo), nul_list({"M", "a.txt"}));
}

TEST(StageAll, StagesEverythingAndUnstagesOnAnUnbornBranch) {
  test::IsolatedHome home;
  GitRepo repo;
  // Without a first commit there is no HEAD tree to reset the index to, so unstaging has to end
  // with an empty index. Both files then count as unstaged because they are untracked again.
  write_file(repo.path() / "one.txt", "1\n");
  write_file(repo.path() / "sub/-two", "2\n");
  RepoLocks locks;
  auto staged = stage_all(test::held(locks, repo.path()));
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(index_names(repo), nul_list({"one.txt", "sub/-two"}));
  EXPECT_TRUE(staged->unstaged.empty());
  auto unstaged = unstage_all(test::held(locks, repo.path()));
  ASSERT_TRUE(unstaged) << unstaged.error().message();
  EXPECT_EQ(index_names(repo), "");
  EXPECT_EQ(unstaged->unstaged.size(), 2u);
}

// Discarding: one repository with every kind of entry.
class Discard : public ::testing::Test {
 protected:
  // both.txt ends up with three versions: "one" in HEAD, "staged" in the index and "staged and
  // more" on disk, which tells a return to the index from a return to HEAD. add -N puts a name in
  // the index without its content, and ita-gone.txt keeps such an entry after its file has gone.
  void SetUp() override {
    repo.commit("first", {{"tracked.txt", "one\n"}, {"both.txt", "one\n"}, {"deleted.txt", "d\n"}, {".gitignore", "*.log\n"}});
    write_file(repo.path() / "tracked.txt", "changed\n");
    write_file(repo.path() / "both.txt", "staged\n");
    repo.git({"add", "both.txt"});
    write_file(repo.path() / "both.txt", "staged and more\n");
    fs::remove(repo.path() / "deleted.txt");
    write_file(repo.path() / "new dir/-untracked *", "u\n");
    write_file(repo.path() / "ignored.log", "i\n");
    write_file(repo.path() / "ita.txt", "i\n");
    write_file(repo.path() / "ita-gone.txt", "i\n");
    repo.git({"add", "-N", "ita.txt", "ita-gone.txt"});
    fs::remove(repo.path() / "ita-gone.txt");
  }
  Result<RepoStatus> discard(const std::vector<std::string>& paths) { return discard_files(test::held(locks, repo.path()), paths); }
  // Looks at one path of each kind a discard treats differently: a tracked change, an untracked
  // file, and an intent-to-add file together with its index entry.
  void expect_unchanged() {
    EXPECT_EQ(read_file(repo.path() / "tracked.txt"), "changed\n");
    EXPECT_TRUE(fs::exists(repo.path() / "new dir/-untracked *"));
    EXPECT_TRUE(fs::exists(repo.path() / "ita.txt"));
    EXPECT_NE(repo.git({"ls-files", "ita.txt"}), "");
  }
  // Members are constructed in this order, so the isolated home is in place before GitRepo is set
  // up.
  test::IsolatedHome home;
  GitRepo repo;
  RepoLocks locks;
};

TEST_F(Discard, TrackedFilesReturnToTheIndexAndNewFilesGo) {
  LoggingGit logging;
  // never-there.txt is neither tracked nor on disk. It counts as already discarded and must not
  // make the request fail.
  auto status = discard({"tracked.txt", "both.txt", "deleted.txt", "new dir/-untracked *", "ita.txt", "ita-gone.txt",
                         "never-there.txt"});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(read_file(repo.path() / "tracked.txt"), "one\n");
  EXPECT_EQ(read_file(repo.path() / "both.txt"), "staged\n");
  EXPECT_EQ(read_file(repo.path() / "deleted.txt"), "d\n");
  EXPECT_FALSE(fs::exists(repo.path() / "new dir/-untracked *"));
  EXPECT_TRUE(fs::is_directory(repo.path() / "new dir"));  // folders stay
  EXPECT_FALSE(fs::exists(repo.path() / "ita.txt"));
  EXPECT_EQ(repo.git({"ls-files", "ita.txt", "ita-gone.txt"}), "");
  // Discarding touches the work tree side only: the staged version of both.txt survives, and the
  // two intent-to-add entries are gone.
  EXPECT_EQ(staged_names(repo), nul_list({"M", "both.txt"}));
  EXPECT_TRUE(fs::exists(repo.path() / "ignored.log"));
  EXPECT_TRUE(status->unstaged.empty());
  // Tracked paths share one restore and intent-to-add entries share one rm, however many are
  // listed.
  EXPECT_EQ(logging.count(" restore --worktree "), 1u);
  EXPECT_EQ(logging.count(" rm --cached -q -f "), 1u);
}

TEST_F(Discard, OnlyTrackedPathsRunOneGitBeforeTheStatus) {
  LoggingGit logging;
  auto status = discard({"tracked.txt"});
  ASSERT_TRUE(status) << status.error().message();
  auto runs = logging.runs();
  ASSERT_GE(runs.size(), 1u);
  // The paths travel over standard input, ended by NULs, so neither their number nor odd
  // characters affect the command line. This must be the very first run, with no listing of the
  // index before it.
  EXPECT_NE(runs[0].find("--literal-pathspecs restore --worktree --pathspec-from-file=- --pathspec-file-nul"),
            std::string::npos);
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_NE(runs[i].find("status"), std::string::npos) << runs[i];
}

TEST_F(Discard, RefusalsComeBeforeAnyChange) {
  fs::create_directories(repo.path() / "empty-untracked-dir/inner");
  write_file(repo.path() / "empty-untracked-dir/inner/f", "f\n");
  TempDir outside;
  write_file(outside / "ita-linked.txt", "outside\n");
  fs::create_directories(repo.path() / "real");
  write_file(repo.path() / "real/ita-linked.txt", "r\n");
  repo.git({"add", "-N", "real/ita-linked.txt"});
  fs::remove_all(repo.path() / "real");
  // The entry real/ita-linked.txt now leads through a link to a file outside the repository.
  // Deleting by that path would remove the outside file, so the request has to be refused.
  fs::create_directory_symlink(outside.path(), repo.path() / "real");
  fs::create_directories(repo.path() / "ita-folder");
  write_file(repo.path() / "ita-folder-file", "x\n");
  repo.git({"add", "-N", "ita-folder-file"});
  fs::remove(repo.path() / "ita-folder-file");
  fs::create_directories(repo.path() / "ita-folder-file");

  struct Case {
    std::string bad;
    ErrorCode code;
  } cases[] = {{"ignored.log", ErrorCode::notUntracked},
               {"empty-untracked-dir", ErrorCode::notUntracked},
               {"real/ita-linked.txt", ErrorCode::notAFile},
               {"ita-folder-file", ErrorCode::notAFile}};
  for (const Case& c : cases) {
    // The bad path comes last, after one good path of each kind. Code that acted on paths while
    // still checking them would already have changed something by then.
    auto refused = discard({"tracked.txt", "new dir/-untracked *", "ita.txt", c.bad});
    ASSERT_FALSE(refused) << c.bad;
    EXPECT_TRUE(refused.error().is(c.code)) << c.bad << ": " << refused.error().message();
    expect_unchanged();
  }
  EXPECT_EQ(read_file(outside / "ita-linked.txt"), "outside\n");
  EXPECT_TRUE(fs::exists(repo.path() / "ignored.log"));
}

TEST_F(Discard, LinksAreRemovedNotFollowed) {
  TempDir outside;
  write_file(outside / "keep.txt", "k\n");
  fs::create_directory_symlink(outside.path(), repo.path() / "to-folder");
  fs::create_symlink(outside / "keep.txt", repo.path() / "to-file");
  // Both links are untracked, so discarding removes the links themselves. Neither the folder nor
  // the file they point to may be touched.
  auto status = discard({"to-folder", "to-file"});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(fs::is_symlink(repo.path() / "to-folder"));
  EXPECT_FALSE(fs::is_symlink(repo.path() / "to-file"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "k\n");
}

TEST_F(Discard, AGitFailureOnAConflictDeletesNoNewFile) {
  GitRepo conflicted;
  make_conflict(conflicted);
  write_file(conflicted.path() / "untracked.txt", "u\n");
  // Git refuses to restore an unmerged path from the index. The restore has to run before the
  // deletions, since an untracked file has no copy in git to bring it back from.
  auto refused = discard_files(test::held(locks, conflicted.path()), {"f.txt", "untracked.txt"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorKind::git)) << refused.error().message();
  EXPECT_TRUE(fs::exists(conflicted.path() / "untracked.txt"));
}

TEST_F(Discard, ADeletionFailureIsIoAfterTheEarlierFiles) {
  // A folder put where the untracked file was listed cannot be unlinked.
  write_file(repo.path() / "first.txt", "1\n");
  auto doomed = new_files_to_delete(repo.path(), {"first.txt"}, {});
  ASSERT_TRUE(doomed) << doomed.error().message();
  ASSERT_EQ(*doomed, std::vector<std::string>{"first.txt"});
  fs::create_directories(repo.path() / "now-a-folder");
  // Deletion goes in list order and stops at the first failure: first.txt is already gone, the
  // folder fails, and ita.txt is never reached.
  auto failed = delete_new_files(repo.path(), {}, {"first.txt", "now-a-folder", "ita.txt"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::io)) << failed.error().message();
  EXPECT_FALSE(fs::exists(repo.path() / "first.txt"));
  EXPECT_TRUE(fs::exists(repo.path() / "ita.txt"));
}

}  // namespace
}  // namespace vorn::git::stage
