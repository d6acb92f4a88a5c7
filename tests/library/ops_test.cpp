// The library's queries and hint, and adding, removing and restoring entries,
// against real repositories.

#include <chrono>

#include "library/file.hpp"
#include "library/ops.hpp"
#include "library_fixture.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryEntry;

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
