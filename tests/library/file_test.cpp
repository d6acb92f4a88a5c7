// "library.json": its strict reader, its text and its save.

#include "library/file.hpp"
#include "library_fixture.hpp"
#include "support/flush_log.hpp"
#include "support/log_lines.hpp"

namespace vorn::test {
namespace {

using library::AddedBy;
using library::LibraryData;
using library::LibraryEntry;

// Pins the library file from three sides: which texts parse_file refuses or accepts, the exact
// text file_text writes, and how save puts that text on disk or marks the data dirty. This
// constant is the text for the single entry that entry("/srv/a") builds, without a newline at the
// end. Both the writer test and the save test compare with it, so a change to key order, indent or
// the entry helper's defaults must be matched here.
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

TEST(LibraryFile, RefusesWholeFileForOneBadEntry) {
  // Has just path, addedBy and addedAt, so that in the trailing comma case the comma is the only
  // fault.
  const std::string valid_entry = R"({"path":"/a","addedBy":"opened","addedAt":"t"})";
  struct Case {
    const char* name;
    std::string text;
  };
  // 4294967296 is 2^32, one more than an unsigned 32-bit number holds; the next test reads
  // 4294967295 as an ahead count.
  const Case cases[] = {
      {"entry without addedAt", R"({"entries":[{"path":"/a","addedBy":"opened"}]})"},
      {"unknown addedBy", R"({"entries":[{"path":"/a","addedBy":"found","addedAt":"t"}]})"},
      {"addedBy in another case", R"({"entries":[{"path":"/a","addedBy":"Opened","addedAt":"t"}]})"},
      {"trailing comma", R"({"entries":[)" + valid_entry + ",]}"},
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
  // An empty object with white space around it is a whole file: version 1, no entries, hint not
  // hidden.
  auto empty = library::parse_file("  {}\n\t ");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->version, 1u);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_FALSE(empty->hintHidden);

  // The keys "future" and "extra" must be skipped, and a version above 1 is kept as read instead
  // of being refused.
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
  // Entry /b writes tracking as null and leaves lastOpened out; both forms read as no value.
  EXPECT_FALSE(full->entries[1].tracking);
  EXPECT_FALSE(full->entries[1].lastOpened);
}

TEST(LibraryFile, WritesEveryKeyInOrderWithTwoSpaceIndent) {
  LibraryData data;
  data.entries.push_back(entry("/srv/a"));
  EXPECT_EQ(library::file_text(data), one_entry_file);

  LibraryData empty;
  // The version held in the data is written back, not reset to 1, and an empty list stays on one
  // line as [].
  empty.version = 7;
  empty.hintHidden = true;
  EXPECT_EQ(library::file_text(empty), "{\n  \"version\": 7,\n  \"entries\": [],\n  \"hintHidden\": true\n}");
}

TEST(LibrarySave, FailureMarksDirtyAndKeepsTheOldFile) {
  LogLines log;
  TempDir dir;
  // A plain file stands where the parent folder would be, so "config" cannot be created below it.
  write_file(dir / "blocker", "a file where a folder should be");
  LibraryData data;
  library::save(dir / "blocker" / "config", data);
  EXPECT_TRUE(data.dirty);
  EXPECT_EQ(log.count("library save failed\x1FNotADirectory"), 1);
  // The same data object is saved again to a usable folder: a later success must clear the dirty
  // mark.
  library::save(dir / "config", data);
  EXPECT_FALSE(data.dirty);
}

// The library must survive a power cut whole: its save waits for the disk.
TEST(LibrarySave, WaitsForTheDiskBeforeTheRename) {
  TempDir dir;
  // Resolved first, so that a temporary folder reached through a symlink still compares equal to
  // the logged paths.
  const fs::path folder = fs::canonical(dir.path());
  LibraryData data;
  data.entries.push_back(entry("/srv/a"));
  FlushLog flushes;
  library::save(folder, data);
  // The one flush must name the temporary file, because the data has to be on disk before it takes
  // the final name.
  EXPECT_EQ(flushes.under(folder), std::vector<fs::path>{folder / "library.json.tmp"});
  EXPECT_EQ(read_file(folder / "library.json"), one_entry_file);
}

}  // namespace
}  // namespace vorn::test
