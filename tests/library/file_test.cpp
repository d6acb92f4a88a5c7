// "library.json": its reader and writer, loading and repairing at start, the
// import from the settings, saving, time texts and the change protocol.

#include <sys/stat.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "git/repo.hpp"
#include "library/mod.hpp"
#include "library_fixture.hpp"
#include "settings/store.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryData;
using library::LibraryEntry;
using namespace std::chrono;

const std::string one_entry_file = R"({
  "version": 1,
  "entries": [
    {
      "path": "/srv/a",
      "lastOpened": null,
      "cloneUrl": null,
      "lastBranch": null,
      "tracking": null,
      "addedBy": "opened",
      "addedAt": "2026-01-01T00:00:00Z",
      "cloning": null
    }
  ],
  "hintHidden": false
})";

// ---- reading ---------------------------------------------------------------------

TEST(LibraryFile, RefusesWholeFileForOneBadEntry) {
  const char* valid_entry = R"({"path":"/a","addedBy":"opened","addedAt":"t"})";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"entry without addedAt", R"({"entries":[{"path":"/a","addedBy":"opened"}]})"},
      {"unknown addedBy", R"({"entries":[{"path":"/a","addedBy":"found","addedAt":"t"}]})"},
      {"addedBy in another case", R"({"entries":[{"path":"/a","addedBy":"Opened","addedAt":"t"}]})"},
      {"trailing comma", std::string(R"({"entries":[)") + valid_entry + ",]}"},
      {"key given twice in an entry", R"({"entries":[{"path":"/a","path":"/b","addedBy":"opened","addedAt":"t"}]})"},
      {"key given twice at the top", R"({"hintHidden":true,"hintHidden":false})"},
      {"text after the object", "{} x"},
      {"second object", "{}{}"},
      {"byte-order mark", "\xEF\xBB\xBF{}"},
      {"version as a float", R"({"version":1.0})"},
      {"negative version", R"({"version":-1})"},
      {"version past 32 bits", R"({"version":4294967296})"},
      {"entries null", R"({"entries":null})"},
      {"path a number", R"({"entries":[{"path":5,"addedBy":"opened","addedAt":"t"}]})"},
      {"lastBranch a number", R"({"entries":[{"path":"/a","lastBranch":1,"addedBy":"opened","addedAt":"t"}]})"},
      {"tracking without at", R"({"entries":[{"path":"/a","addedBy":"opened","addedAt":"t","tracking":{"ahead":1,"behind":0}}]})"},
      {"clone mark id negative", R"({"entries":[{"path":"/a","addedBy":"opened","addedAt":"t","cloning":{"id":-1,"fresh":true}}]})"},
      {"clone mark without fresh", R"({"entries":[{"path":"/a","addedBy":"opened","addedAt":"t","cloning":{"id":1}}]})"},
      {"an array", "[]"},
      {"empty", ""},
  };
  for (const Case& c : cases) EXPECT_FALSE(library::parse_file(c.text)) << c.name;
}

TEST(LibraryFile, ReadsDefaultsOptionalValuesAndIgnoresUnknownKeys) {
  auto empty = library::parse_file("  {}\n\t ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1u);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->hintHidden);

  auto full = library::parse_file(R"({"version":7,"future":[1,2],"hintHidden":true,"entries":[
    {"path":"/a","addedBy":"cloned","addedAt":"2026-02-03T04:05:06Z","extra":{"x":1},
     "lastOpened":"2026-02-04T00:00:00Z","cloneUrl":"https://h/r.git","lastBranch":"dev",
     "tracking":{"ahead":4294967295,"behind":2,"at":"2026-02-05T00:00:00Z"},"cloning":{"id":9,"fresh":false}},
    {"path":"/b","addedBy":"imported","addedAt":"x","tracking":null,"cloning":null}]})");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->version, 7u);
  EXPECT_TRUE(full->hintHidden);
  ASSERT_EQ(full->entries.size(), 2u);
  const LibraryEntry& a = full->entries[0];
  EXPECT_EQ(a.addedBy, AddedBy::cloned);
  EXPECT_EQ(a.lastBranch, "dev");
  ASSERT_TRUE(a.tracking);
  EXPECT_EQ(a.tracking->ahead, 4294967295u);
  EXPECT_EQ(a.tracking->at, "2026-02-05T00:00:00Z");
  EXPECT_EQ(a.cloning, (library::CloneMark{9, false}));
  EXPECT_EQ(full->entries[1].addedBy, AddedBy::imported);
  EXPECT_FALSE(full->entries[1].tracking);
  EXPECT_FALSE(full->entries[1].lastOpened);
}

TEST(LibraryFile, WritesEveryKeyInOrderWithTwoSpaceIndent) {
  LibraryData data;
  data.entries.push_back(entry("/srv/a"));
  EXPECT_EQ(library::file_text(data), one_entry_file);

  LibraryData empty;
  empty.version = 7;
  empty.hintHidden = true;
  EXPECT_EQ(library::file_text(empty), "{\n  \"version\": 7,\n  \"entries\": [],\n  \"hintHidden\": true\n}");
}

TEST(LibraryFile, ViewIsCompactInKeyOrder) {
  LibraryEntry e = entry("/a", AddedBy::created, "2026-01-01T00:00:00Z");
  e.tracking = library::StoredTracking{1, 2, "2026-01-02T00:00:00Z"};
  e.cloning = library::CloneMark{3, true};
  library::LibraryView view{5, {e}, true};
  EXPECT_EQ(library::view_json(view),
            R"({"revision":5,"entries":[{"path":"/a","lastOpened":null,"cloneUrl":null,"lastBranch":null,)"
            R"("tracking":{"ahead":1,"behind":2,"at":"2026-01-02T00:00:00Z"},"addedBy":"created",)"
            R"("addedAt":"2026-01-01T00:00:00Z","cloning":{"id":3,"fresh":true}}],"hintHidden":true})");
}

TEST(LibraryFile, TimeTexts) {
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - seconds(1), "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - days(400), "1970-01-01T00:00:00Z"},
      {sys_days{year(2026) / 1 / 15} + hours(8) + minutes(30) + seconds(5) + milliseconds(999), "2026-01-15T08:30:05Z"},
      {sys_days{year(2024) / 2 / 29} + hours(23) + minutes(59) + seconds(59), "2024-02-29T23:59:59Z"},
      {sys_days{year(2000) / 3 / 1}, "2000-03-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(library::format_timestamp(c.time), c.text);
}

// ---- loading -------------------------------------------------------------------------

struct LoadFixture : ::testing::Test {
  TempDir dir;
  fs::path folder = dir.path() / "config";
  fs::path file = folder / "library.json";
  LoadFixture() { fs::create_directories(folder); }
  settings::Store store(bool settings_existed = true) { return settings::Store(folder, settings_existed); }
  LibraryData load(system_clock::time_point now = system_clock::now()) {
    auto s = store(fs::exists(folder / "settings.json"));
    return library::load(folder, s, now);
  }
};

TEST_F(LoadFixture, FirstStartWritesTheEmptyLibrary) {
  LibraryData data = load();
  EXPECT_TRUE(data.entries.empty());
  EXPECT_EQ(data.revision, 0u);
  EXPECT_FALSE(data.dirty);
  EXPECT_FALSE(data.write_blocked);
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1,\n  \"entries\": [],\n  \"hintHidden\": false\n}");
}

TEST_F(LoadFixture, KeepsVersionAndLeavesACleanFileUntouched) {
  // Unusual spacing shows whether the file was rewritten.
  const std::string text = R"({"version":7,   "entries":[{"path":"/a","addedBy":"opened","addedAt":"t"}]})";
  write_file(file, text);
  LibraryData data = load();
  EXPECT_EQ(data.version, 7u);
  ASSERT_EQ(data.entries.size(), 1u);
  EXPECT_EQ(read_file(file), text);
  library::save(folder, data);
  EXPECT_NE(read_file(file).find("\"version\": 7"), std::string::npos);
}

TEST_F(LoadFixture, RepairsDuplicatesAndCloneMarksAndRewrites) {
  write_file(file, R"({"entries":[
    {"path":"/fresh","addedBy":"cloned","addedAt":"t","cloning":{"id":1,"fresh":true}},
    {"path":"/r","addedBy":"opened","addedAt":"first"},
    {"path":"/r/","addedBy":"opened","addedAt":"second"},
    {"path":"/R","addedBy":"opened","addedAt":"other case"},
    {"path":"/fresh/","addedBy":"opened","addedAt":"after fresh"},
    {"path":"/kept","addedBy":"cloned","addedAt":"t","cloning":{"id":2,"fresh":false}}]})");
  LibraryData data = load();
  EXPECT_EQ(paths_of(data.entries), (std::vector<std::string>{"/r", "/R", "/fresh/", "/kept"}));
  EXPECT_EQ(data.entries[0].addedAt, "first");
  for (const auto& e : data.entries) EXPECT_FALSE(e.cloning);
  auto written = library::parse_file(read_file(file));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->entries, data.entries);
}

TEST_F(LoadFixture, UnparsableFileIsCopiedAsideAndReplaced) {
  LogLines log;
  const std::string bad = R"({"entries":[{"path":"/a","addedBy":"opened"}]})";
  write_file(file, bad);
  const auto now = sys_days{year(2026) / 1 / 15} + hours(8) + minutes(30) + seconds(5);
  LibraryData data = load(now);
  EXPECT_TRUE(data.entries.empty());
  EXPECT_FALSE(data.write_blocked);
  EXPECT_EQ(read_file(folder / "library.json.bak-20260115T083005Z"), bad);
  EXPECT_EQ(read_file(file), "{\n  \"version\": 1,\n  \"entries\": [],\n  \"hintHidden\": false\n}");
  EXPECT_EQ(log.count("library file unreadable, copied aside\x1Fparse"), 1);
}

TEST_F(LoadFixture, FailedCopyBlocksEveryWriteForTheRun) {
  LogLines log;
  const std::string bad = "{ not json";
  write_file(file, bad);
  const auto now = sys_days{year(2026) / 1 / 15} + hours(8) + minutes(30) + seconds(5);
  // A folder where the copy would go: root cannot copy a file over it either.
  fs::create_directories(folder / "library.json.bak-20260115T083005Z");
  LibraryData data = load(now);
  EXPECT_TRUE(data.write_blocked);
  EXPECT_TRUE(data.entries.empty());
  EXPECT_EQ(read_file(file), bad);
  EXPECT_EQ(log.count("library backup failed\x1FIsADirectory"), 1);

  // The library still works and announces changes, but never writes.
  std::vector<library::LibraryView> views;
  library::LibraryState state(folder, std::move(data), [&](const library::LibraryView& v) { views.push_back(v); });
  library::touch(state, "/srv/a", AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt, system_clock::now());
  state.lock()->dirty = true;
  state.save_if_dirty();
  EXPECT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].entries.size(), 1u);
  EXPECT_EQ(read_file(file), bad);
  EXPECT_FALSE(fs::exists(folder / "library.json.tmp"));
}

TEST_F(LoadFixture, UnreadableFileGivesEmptyLibraryAndNoWrites) {
  LogLines log;
  fs::create_directories(file);  // a folder where the file should be
  LibraryData data = load();
  EXPECT_TRUE(data.write_blocked);
  EXPECT_TRUE(data.entries.empty());
  EXPECT_EQ(log.count("library load failed\x1FIsADirectory"), 1);
  library::save(folder, data);
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_FALSE(fs::exists(folder / "library.json.tmp"));
}

TEST_F(LoadFixture, ImportsRecentReposGroupsAndTabsOnce) {
  GitRepo main_repo = committed_repo();
  LinkedWorktree wt = add_worktree(main_repo, "feature");
  const std::string main_path = main_repo.path().string();
  nlohmann::json settings = {
      {"recentRepos",
       nlohmann::json::array({
           {{"path", "/recent/one"}, {"lastOpened", "2025-05-05T05:05:05Z"}, {"remote", "https://user:pw@host/r.git"}},
           {{"path", "/recent/no-time"}},
           {{"path", "/recent/one/"}, {"lastOpened", "2025-06-06T06:06:06Z"}},
           "not an object",
           {{"path", "/recent/two"}, {"lastOpened", "2025-07-07T07:07:07Z"}, {"remote", 5}},
       })},
      {"groups", nlohmann::json::array({{{"id", "g1"}, {"name", "Work"}, {"color", "secondary"},
                                         {"repos", {wt.path.string(), "/recent/two", "/group/only"}}}})},
      {"openTabs", {main_path, "/tab/only"}},
  };
  write_file(folder / "settings.json", settings.dump());
  const auto now = sys_days{year(2026) / 3 / 4} + hours(1);
  LibraryData data = load(now);

  EXPECT_EQ(paths_of(data.entries),
            (std::vector<std::string>{"/recent/one", "/recent/two", main_path, "/group/only", "/tab/only"}));
  const LibraryEntry& one = data.entries[0];
  EXPECT_EQ(one.addedAt, "2025-05-05T05:05:05Z");
  EXPECT_EQ(one.lastOpened, "2025-05-05T05:05:05Z");
  EXPECT_EQ(one.cloneUrl, "https://host/r.git");
  EXPECT_EQ(one.addedBy, AddedBy::opened);
  EXPECT_FALSE(data.entries[1].cloneUrl);
  EXPECT_EQ(data.entries[2].addedAt, "2026-03-04T01:00:00Z");
  EXPECT_FALSE(data.entries[2].lastOpened);
  auto written = library::parse_file(read_file(file));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->entries, data.entries);
}

TEST_F(LoadFixture, NoImportWhenTheSettingsDidNotExistAtStart) {
  write_file(folder / "settings.json", R"({"openTabs":["/tab"]})");
  auto s = store(false);
  LibraryData data = library::load(folder, s);
  EXPECT_TRUE(data.entries.empty());
}

// ---- saving and the change protocol -------------------------------------------------

TEST(LibrarySave, FailureMarksDirtyAndKeepsTheOldFile) {
  LogLines log;
  TempDir dir;
  write_file(dir / "blocker", "a file where a folder should be");
  LibraryData data;
  library::save(dir / "blocker" / "config", data);
  EXPECT_TRUE(data.dirty);
  EXPECT_EQ(log.count("library save failed\x1FNotADirectory"), 1);
  library::save(dir / "config", data);
  EXPECT_FALSE(data.dirty);
}

TEST(LibraryState, EachChangeRaisesTheRevisionSavesAndCallsTheHookOnce) {
  RecordedLibrary lib;
  library::touch(*lib.state, "/a", AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt, system_clock::now());
  library::touch(*lib.state, "/b", AddedBy::created, std::nullopt, library::keep_branch, std::nullopt, system_clock::now());
  auto views = lib.views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].revision, 1u);
  EXPECT_EQ(views[1].revision, 2u);
  EXPECT_EQ(paths_of(views[1].entries), (std::vector<std::string>{"/a", "/b"}));
  auto written = library::parse_file(read_file(lib.file()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->entries, views[1].entries);
}

TEST(LibraryState, ExitSavesOnlyWhenTheLastSaveFailed) {
  RecordedLibrary lib;
  lib.state->lock()->entries.push_back(entry("/a"));
  lib.state->save_if_dirty();
  EXPECT_FALSE(fs::exists(lib.file()));
  lib.state->lock()->dirty = true;
  lib.state->save_if_dirty();
  EXPECT_TRUE(fs::exists(lib.file()));
  EXPECT_FALSE(lib.state->lock()->dirty);
}

// ---- entries ---------------------------------------------------------------------------

TEST(LibraryEntries, FoundByPathKey) {
  std::vector<LibraryEntry> entries{entry("/r/x/"), entry("/R/y"), entry("/w\\z")};
  struct Case {
    const char* path;
    const char* found;  // null: none
  };
  const Case cases[] = {
      {"/r/x", "/r/x/"}, {"/r/x//", "/r/x/"}, {"/R/x", nullptr}, {"/r/y", nullptr},
      {"/w\\z", "/w\\z"}, {"/w/z", nullptr},  {"/", nullptr},
  };
  for (const Case& c : cases) {
    const LibraryEntry* e = library::find_entry(entries, c.path);
    if (c.found) {
      ASSERT_NE(e, nullptr) << c.path;
      EXPECT_EQ(e->path, c.found);
    } else {
      EXPECT_EQ(e, nullptr) << c.path;
    }
  }
}

TEST(LibraryEntries, TouchUpdatesOrAppends) {
  LibraryEntry old = entry("/r", AddedBy::cloned, "2020-01-01T00:00:00Z");
  old.cloneUrl = "https://old/url";
  old.lastBranch = "dev";
  old.tracking = library::StoredTracking{1, 1, "2020-01-01T00:00:00Z"};
  old.cloning = library::CloneMark{4, false};
  RecordedLibrary lib(LibraryData{{old}, 1, false, 0, false, false});
  const auto now = sys_days{year(2026) / 1 / 2};

  library::touch(*lib.state, "/r/", AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt, now);
  LibraryEntry e = lib.entries().at(0);
  EXPECT_FALSE(e.cloneUrl);  // always replaced
  EXPECT_EQ(e.lastBranch, "dev");
  EXPECT_FALSE(e.lastOpened);
  EXPECT_FALSE(e.cloning);
  EXPECT_EQ(e.addedBy, AddedBy::cloned);
  EXPECT_EQ(e.addedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ(e.tracking, old.tracking);
  EXPECT_EQ(e.path, "/r");

  library::touch(*lib.state, "/r", AddedBy::opened, "https://new", library::set_branch(std::nullopt), now, now);
  e = lib.entries().at(0);
  EXPECT_FALSE(e.lastBranch);
  EXPECT_EQ(e.lastOpened, "2026-01-02T00:00:00Z");
  EXPECT_EQ(e.cloneUrl, "https://new");

  library::touch(*lib.state, "/n", AddedBy::created, std::nullopt, library::keep_branch, std::nullopt, now);
  ASSERT_EQ(lib.entries().size(), 2u);
  LibraryEntry n = lib.entries()[1];
  EXPECT_EQ(n.addedBy, AddedBy::created);
  EXPECT_EQ(n.addedAt, "2026-01-02T00:00:00Z");
  EXPECT_FALSE(n.lastBranch);
  EXPECT_FALSE(n.lastOpened);
  EXPECT_EQ(lib.events(), 3u);
}

TEST(LibraryEntries, CloneMarksAndTheSettingsView) {
  RecordedLibrary lib(LibraryData{{entry("/old")}, 1, false, 0, false, false});
  library::mark_cloning(*lib.state, 7, "  https://u:p@host/x.git ", "/old");
  library::mark_cloning(*lib.state, 8, "git@host:x.git", "/new");
  library::mark_cloning(*lib.state, 9, "https://host/x.git", "/new");
  auto entries = lib.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].cloning, (library::CloneMark{7, false}));
  EXPECT_FALSE(entries[0].cloneUrl);
  EXPECT_EQ(entries[1].cloning, (library::CloneMark{9, true}));  // keeps the first mark's fresh
  EXPECT_EQ(entries[1].cloneUrl, "git@host:x.git");
  EXPECT_EQ(entries[1].addedBy, AddedBy::cloned);
  EXPECT_EQ(lib.events(), 3u);

  auto link = library::cloning_link(lib.state);
  EXPECT_EQ(link->cloning_repos(), (std::vector<std::string>{"/old", "/new"}));
}

TEST(LibraryEntries, MainRepoOfLinkedWorktrees) {
  GitRepo main_repo = committed_repo();
  LinkedWorktree wt = add_worktree(main_repo, "feature");
  EXPECT_FALSE(library::main_repo_of(main_repo.path()));
  EXPECT_EQ(library::main_repo_of(wt.path), main_repo.path());
  EXPECT_EQ(library::entry_path_for(wt.path.string()), main_repo.path().string());
  EXPECT_EQ(library::entry_path_for("/not/there"), "/not/there");

  // A worktree of a bare repository belongs to no working tree.
  GitRepo source = committed_repo();
  GitRepo& bare = source.add_bare_remote();
  TempDir bare_wt_dir;
  fs::path bare_wt = bare_wt_dir / "bare-wt";
  test::git(bare.path(), {"worktree", "add", "-q", bare_wt.string(), "main"});
  EXPECT_FALSE(library::main_repo_of(bare_wt));
  EXPECT_EQ(git::repo::main_worktree(bare_wt), bare.path());

  // A main working tree that was deleted.
  TempDir gone_dir;
  fs::path gone_main = gone_dir / "main";
  fs::path gone_wt = gone_dir / "wt";
  test::git(gone_dir.path(), {"init", "-q", "-b", "main", gone_main.string()});
  test::git(gone_main, {"-c", "user.name=T", "-c", "user.email=t@e", "commit", "-q", "--allow-empty", "-m", "x"});
  test::git(gone_main, {"worktree", "add", "-q", "-b", "w", gone_wt.string()});
  fs::remove_all(gone_main);
  EXPECT_FALSE(library::main_repo_of(gone_wt));
}

}  // namespace
}  // namespace vorn::test
