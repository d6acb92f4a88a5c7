// Loading "library.json" at start: a first start, repairs, and the files that
// cannot be read or parsed.

#include <chrono>

#include <sys/stat.h>

#include "library/file.hpp"
#include "library/load.hpp"
#include "library/record.hpp"
#include "library_fixture.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryData;
using namespace std::chrono;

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

TEST_F(LoadFixture, AFifoOrADeviceLinkIsUnreadableAndNeverReplaced) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "link to /dev/zero");
    fs::remove(file);
    if (fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else fs::create_symlink("/dev/zero", file);
    auto special = fs::symlink_status(file).type();
    LogLines log;
    LibraryData data = load();
    EXPECT_TRUE(data.write_blocked);
    EXPECT_TRUE(data.entries.empty());
    EXPECT_EQ(log.count("library load failed\x1FOther"), 1);

    // Changes go on in memory; nothing is written over the special file.
    library::LibraryState state(folder, std::move(data), [](const library::LibraryView&) {});
    library::touch(state, "/srv/a", AddedBy::opened, std::nullopt, library::keep_branch, std::nullopt,
                   system_clock::now());
    state.lock()->dirty = true;
    state.save_if_dirty();
    EXPECT_EQ(fs::symlink_status(file).type(), special);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "library.json.tmp")));

    // Even a save not told of the block leaves it.
    LibraryData unblocked;
    library::save(folder, unblocked);
    EXPECT_TRUE(unblocked.dirty);
    EXPECT_EQ(fs::symlink_status(file).type(), special);
  }
}

TEST_F(LoadFixture, ALinkAtTheTemporaryNameIsNotFollowed) {
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", folder / "library.json.tmp");
  LibraryData data = with_entries({entry("/srv/a")});
  library::save(folder, data);
  EXPECT_FALSE(data.dirty);
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(paths_of(load().entries), std::vector<std::string>{"/srv/a"});
}

}  // namespace
}  // namespace vorn::test
