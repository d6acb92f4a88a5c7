// Tracking counts, the library's queries and hint, and adding, removing and
// restoring entries, against real repositories.

#include <chrono>

#include "library/ops.hpp"
#include "library_fixture.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::BranchTracking;
using library::LibraryData;
using library::LibraryEntry;

LibraryData with_entries(std::vector<LibraryEntry> entries) {
  LibraryData data;
  data.entries = std::move(entries);
  return data;
}

// ---- tracking ----------------------------------------------------------------------

TEST(Tracking, ParsesLines) {
  using std::string_literals::operator""s;
  struct Case {
    std::string line;
    std::optional<BranchTracking> expected;
  };
  const Case cases[] = {
      {"main\0origin/main\0"s, BranchTracking{"main", "origin/main", 0, 0, false}},
      {"main\0\0"s, BranchTracking{"main", std::nullopt, 0, 0, false}},
      {"main\0origin/main\0ahead 3, behind 2"s, BranchTracking{"main", "origin/main", 3, 2, false}},
      {"main\0origin/main\0behind 2"s, BranchTracking{"main", "origin/main", 0, 2, false}},
      {"main\0origin/main\0ahead +4"s, BranchTracking{"main", "origin/main", 4, 0, false}},
      {"main\0origin/main\0ahead 1, ahead 5"s, BranchTracking{"main", "origin/main", 5, 0, false}},
      {"main\0origin/main\0 , ahead 1 ,"s, BranchTracking{"main", "origin/main", 1, 0, false}},
      {"main\0origin/main\0gone"s, BranchTracking{"main", "origin/main", 0, 0, true}},
      {"main\0origin/main\0ahead 1, gone, nonsense"s, BranchTracking{"main", "origin/main", 0, 0, true}},
      {"main\0origin/main\0ahead 4294967295"s, BranchTracking{"main", "origin/main", 4294967295u, 0, false}},
      {"main\0origin/main\0ahead x"s, std::nullopt},
      {"main\0origin/main\0ahead -1"s, std::nullopt},
      {"main\0origin/main\0ahead 4294967296"s, std::nullopt},
      {"main\0origin/main\0ahead ++1"s, std::nullopt},
      {"main\0origin/main\0ahead"s, std::nullopt},
      {"main\0origin/main\0diverged"s, std::nullopt},
      {"main\0origin/main"s, std::nullopt},
      {"main"s, std::nullopt},
      {"main\0origin/main\0\0"s, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(library::parse_tracking_line(c.line), c.expected) << c.line;
}

// A repository on "main" whose upstream is origin/main, level with it.
struct TrackedRepo {
  GitRepo repo = committed_repo();
  TrackedRepo() {
    repo.add_bare_remote();
    repo.git({"branch", "-q", "--set-upstream-to=origin/main"});
  }
  std::string path() const { return repo.path().string(); }
};

TEST(Tracking, ReadsBranchesFromGit) {
  TrackedRepo t;
  t.repo.commit("two");
  t.repo.commit("three");
  t.repo.branch("loose");
  auto records = library::branch_tracking(t.path(), "refs/heads");
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(*records, (std::vector<BranchTracking>{{"loose", std::nullopt, 0, 0, false},
                                                   {"main", "origin/main", 2, 0, false}}));
  auto plain = library::branch_tracking((t.repo.path() / "nothing").string(), "refs/heads");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().is(ErrorKind::notARepo));
}

TEST(Tracking, RepoHeadReadsInProcess) {
  GitRepo unborn;
  EXPECT_EQ(library::repo_head(unborn.path().string()),
            (library::RepoHead{unborn.path().string(), "main", false, false, std::nullopt}));
  GitRepo repo = committed_repo();
  repo.git({"checkout", "-q", "--detach"});
  auto detached = library::repo_head(repo.path().string());
  EXPECT_TRUE(detached.detached);
  EXPECT_FALSE(detached.branch);
  LinkedWorktree wt = add_worktree(repo, "feature");
  auto linked = library::repo_head(wt.path.string());
  EXPECT_EQ(linked.branch, "feature");
  EXPECT_EQ(linked.mainPath, repo.path().string());
  auto missing = library::repo_head("/no/such/repo");
  EXPECT_TRUE(missing.missing);
  EXPECT_FALSE(missing.branch);
}

TEST(Tracking, UpdateStoresCountsAndBranch) {
  TrackedRepo t;
  RecordedLibrary lib(with_entries({entry(t.path() + "/")}));
  library::update_tracking(*lib.state, t.path());
  LibraryEntry e = lib.entries().at(0);
  ASSERT_TRUE(e.tracking);
  EXPECT_EQ(e.tracking->ahead, 0u);
  EXPECT_EQ(e.tracking->behind, 0u);
  EXPECT_EQ(e.lastBranch, "main");
  EXPECT_EQ(lib.events(), 1u);

  t.repo.commit("two");
  t.repo.commit("three");
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.entries().at(0).tracking->ahead, 2u);

  t.repo.git({"push", "-q", "origin", "main"});
  t.repo.git({"reset", "-q", "--hard", "HEAD~1"});
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.entries().at(0).tracking->ahead, 0u);
  EXPECT_EQ(lib.entries().at(0).tracking->behind, 1u);

  // The same counts again are still a change.
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.events(), 4u);
}

TEST(Tracking, ClearsForDetachedHeadNoUpstreamAndGoneUpstream) {
  TrackedRepo t;
  RecordedLibrary lib(with_entries({entry(t.path())}));
  auto refresh_then_clear = [&](const std::function<void()>& change) {
    library::update_tracking(*lib.state, t.path());
    ASSERT_TRUE(lib.entries().at(0).tracking);
    change();
    library::update_tracking(*lib.state, t.path());
    EXPECT_FALSE(lib.entries().at(0).tracking);
  };
  refresh_then_clear([&] { t.repo.git({"checkout", "-q", "--detach"}); });
  EXPECT_EQ(lib.entries().at(0).lastBranch, "main");  // a detached HEAD keeps the last branch
  t.repo.checkout("main");
  refresh_then_clear([&] { t.repo.git({"branch", "-q", "--unset-upstream"}); });
  t.repo.git({"push", "-q", "origin", "main:gone"});
  t.repo.git({"fetch", "-q", "origin"});
  t.repo.git({"branch", "-q", "--set-upstream-to=origin/gone"});
  refresh_then_clear([&] {
    t.repo.git({"push", "-q", "origin", ":gone"});
    t.repo.git({"fetch", "-q", "--prune", "origin"});
  });
  // Clearing an entry that has no counts changes nothing.
  const auto before = lib.events();
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.events(), before);
}

TEST(Tracking, FailuresAreLoggedAndChangeNothing) {
  LogLines log;
  TempDir gone;
  const std::string missing = (gone / "deleted").string();
  RecordedLibrary lib(with_entries({entry(missing)}));
  library::update_tracking(*lib.state, missing);
  EXPECT_EQ(log.count("library tracking failed\x1FnotARepo"), 1);
  EXPECT_EQ(lib.events(), 0u);

  // No entry for the path: git runs, nothing is stored or sent.
  TrackedRepo t;
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.events(), 0u);
}

TEST(Tracking, AnOlderUpdateDoesNotReplaceNewerCounts) {
  TrackedRepo t;
  LibraryEntry e = entry(t.path());
  e.tracking = library::StoredTracking{9, 9, "9999-01-01T00:00:00Z"};
  RecordedLibrary lib(with_entries({e}));
  library::update_tracking(*lib.state, t.path());
  EXPECT_EQ(lib.entries().at(0).tracking, e.tracking);
  EXPECT_EQ(lib.events(), 0u);
}

// ---- queries and the hint --------------------------------------------------------

TEST(Queries, HintIsHiddenOnce) {
  RecordedLibrary lib;
  library::hide_library_hint(*lib.state);
  library::hide_library_hint(*lib.state);
  EXPECT_EQ(lib.events(), 1u);
  EXPECT_TRUE(library::parse_file(read_file(lib.file()))->hintHidden);
  auto view = library::load_library(*lib.state);
  EXPECT_EQ(view.revision, 1u);
  EXPECT_TRUE(view.hintHidden);
}

TEST(Queries, MissingPathsInLibraryOrder) {
  TempDir dir;
  fs::create_directories(dir / "plain");
  write_file(dir / "file", "x");
  fs::create_directory_symlink(dir / "plain", dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  RecordedLibrary empty;
  EXPECT_TRUE(library::missing_library_paths(*empty.state).empty());
  RecordedLibrary lib(with_entries({entry((dir / "file").string()), entry((dir / "plain").string()),
                                    entry((dir / "gone").string()), entry((dir / "link").string()),
                                    entry((dir / "dangling").string()), entry("relative")}));
  EXPECT_EQ(library::missing_library_paths(*lib.state),
            (std::vector<std::string>{(dir / "file").string(), (dir / "gone").string(), (dir / "dangling").string(),
                                      "relative"}));
  EXPECT_EQ(lib.events(), 0u);
}

TEST(Queries, ForgetFailedClone) {
  LibraryEntry fresh = entry("/fresh", AddedBy::cloned);
  fresh.cloning = library::CloneMark{5, true};
  LibraryEntry older = entry("/older");
  older.cloning = library::CloneMark{5, false};
  LibraryEntry other = entry("/other", AddedBy::cloned);
  other.cloning = library::CloneMark{6, true};
  RecordedLibrary lib(with_entries({fresh, older, other}));

  EXPECT_FALSE(library::forget_failed_clone(*lib.state, 99));
  EXPECT_EQ(lib.events(), 0u);
  EXPECT_TRUE(library::forget_failed_clone(*lib.state, 5));
  EXPECT_EQ(lib.events(), 1u);
  auto entries = lib.entries();
  EXPECT_EQ(paths_of(entries), (std::vector<std::string>{"/older", "/other"}));
  EXPECT_FALSE(entries[0].cloning);
  EXPECT_TRUE(entries[1].cloning);
  EXPECT_FALSE(library::forget_failed_clone(*lib.state, 5));
}

// ---- adding, removing and restoring ------------------------------------------------

TEST(Bulk, LimitIsTenThousandItems) {
  RecordedLibrary lib;
  std::vector<std::string> many(library::max_library_paths, "/no/such/repo");
  auto added = library::add_to_library(*lib.state, many);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 0u);
  EXPECT_TRUE(library::remove_from_library(*lib.state, many));
  EXPECT_TRUE(library::restore_library_entries(*lib.state, std::vector<LibraryEntry>(library::max_library_paths, entry("rel"))));

  many.push_back("/one/more");
  auto refused = library::add_to_library(*lib.state, many);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(ErrorCode::tooManyLibraryPaths));
  auto not_removed = library::remove_from_library(*lib.state, many);
  ASSERT_FALSE(not_removed);
  EXPECT_TRUE(not_removed.error().is(ErrorCode::tooManyLibraryPaths));
  auto not_restored = library::restore_library_entries(*lib.state, std::vector<LibraryEntry>(10001, entry("/x")));
  ASSERT_FALSE(not_restored);
  EXPECT_TRUE(not_restored.error().is(ErrorCode::tooManyLibraryPaths));
  EXPECT_EQ(lib.events(), 0u);
  EXPECT_FALSE(fs::exists(lib.file()));
}

TEST(Bulk, AddsOnlyRepositoriesThatOpen) {
  TempDir dir;
  GitRepo with_remote = committed_repo();
  with_remote.git({"remote", "add", "origin", "https://user:secret@example.com/team/app.git"});
  GitRepo detached = committed_repo();
  detached.git({"checkout", "-q", "--detach"});
  LinkedWorktree wt = add_worktree(with_remote, "feature");
  GitRepo bare = GitRepo::bare();
  GitRepo source = committed_repo();
  GitRepo& bare_main = source.add_bare_remote();
  fs::path bare_wt = dir / "bare-wt";
  test::git(bare_main.path(), {"worktree", "add", "-q", bare_wt.string(), "main"});
  fs::create_directories(dir / "plain");
  fs::create_directories(with_remote.path() / "sub");
  fs::create_directory_symlink(detached.path(), dir / "link-to-detached");

  RecordedLibrary lib;
  const auto now = std::chrono::sys_days{std::chrono::year(2026) / 5 / 6};
  auto added = library::add_to_library(
      *lib.state,
      {"relative/path", (dir / "plain").string(), (with_remote.path() / "sub").string(), bare.path().string(),
       wt.path.string(), with_remote.path().string(), with_remote.path().string() + "/", (dir / "link-to-detached").string(),
       bare_wt.string()},
      now);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 3u);
  EXPECT_EQ(lib.events(), 1u);
  auto entries = lib.entries();
  ASSERT_EQ(paths_of(entries), (std::vector<std::string>{with_remote.path().string(), detached.path().string(),
                                                         bare_wt.string()}));
  EXPECT_EQ(entries[0].cloneUrl, "https://example.com/team/app.git");
  EXPECT_EQ(entries[0].lastBranch, "main");
  EXPECT_FALSE(entries[1].lastBranch);
  EXPECT_FALSE(entries[1].cloneUrl);
  for (const auto& e : entries) {
    EXPECT_EQ(e.addedBy, AddedBy::imported);
    EXPECT_EQ(e.addedAt, "2026-05-06T00:00:00Z");
    EXPECT_FALSE(e.lastOpened);
    EXPECT_FALSE(e.tracking);
  }

  // Already there by key: nothing added, nothing sent.
  auto again = library::add_to_library(*lib.state, {with_remote.path().string() + "//"});
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);
  auto nothing = library::add_to_library(*lib.state, {});
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, 0u);
  EXPECT_EQ(lib.events(), 1u);
}

TEST(Bulk, RemoveByKeyThenRestore) {
  LibraryEntry a = entry("/work/a/", AddedBy::cloned, "2020-01-01T00:00:00Z");
  a.cloneUrl = "https://h/a.git";
  a.lastOpened = "2021-01-01T00:00:00Z";
  a.tracking = library::StoredTracking{1, 2, "2021-01-01T00:00:00Z"};
  LibraryEntry b = entry("/work/b");
  LibraryEntry c = entry("/work/c");
  RecordedLibrary lib(with_entries({a, b, c}));

  auto none = library::remove_from_library(*lib.state, {"/work/A", "/elsewhere"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(lib.events(), 0u);

  auto removed = library::remove_from_library(*lib.state, {"/work/a", "/work/c/"});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<LibraryEntry>{a, c}));
  EXPECT_EQ(paths_of(lib.entries()), (std::vector<std::string>{"/work/b"}));
  EXPECT_EQ(lib.events(), 1u);

  ASSERT_TRUE(library::restore_library_entries(*lib.state, *removed));
  EXPECT_EQ(lib.entries(), (std::vector<LibraryEntry>{b, a, c}));
  EXPECT_EQ(lib.events(), 2u);
  ASSERT_TRUE(library::restore_library_entries(*lib.state, *removed));
  EXPECT_EQ(lib.events(), 2u);

  // A path added again meanwhile keeps the newer entry; relative paths are dropped.
  library::remove_from_library(*lib.state, {"/work/b"});
  LibraryEntry newer_b = entry("/work/b/", AddedBy::imported, "2030-01-01T00:00:00Z");
  library::restore_library_entries(*lib.state, {newer_b});
  ASSERT_TRUE(library::restore_library_entries(*lib.state, {b, entry("relative")}));
  EXPECT_EQ(lib.entries(), (std::vector<LibraryEntry>{a, c, newer_b}));
}

}  // namespace
}  // namespace vorn::test
