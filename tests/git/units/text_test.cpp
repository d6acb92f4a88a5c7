// The change units' pure pieces: patch texts, numstat records, classification, the
// core settings' booleans, file sections, hunks, modes, the payload budget and keys.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "git/units/patch_text.hpp"
#include "git/units/sections.hpp"

namespace vorn::git::units {
namespace {

using namespace std::string_literals;

// A hunk of one line is written as +1 and one of two lines as +1,2. Content that does not end in a
// newline is given one, followed by git's marker line. A carriage return stays part of its line.
TEST(NewFilePatch, WritesHeaderModeAndOneHunk) {
  struct Case {
    std::string content, expected;
  } cases[] = {
      {"a\nb", "diff --git a/x b/x\nnew file mode 100644\n--- /dev/null\n+++ b/x\n@@ -0,0 +1,2 @@\n+a\n+b\n"
               "\\ No newline at end of file\n"},
      {"one\n", "diff --git a/x b/x\nnew file mode 100644\n--- /dev/null\n+++ b/x\n@@ -0,0 +1 @@\n+one\n"},
      {"", "diff --git a/x b/x\nnew file mode 100644\n"},
      {"a\r\n", "diff --git a/x b/x\nnew file mode 100644\n--- /dev/null\n+++ b/x\n@@ -0,0 +1 @@\n+a\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_file_patch("x", "100644", c.content), c.expected) << c.content;
  // The tab forces git's quoting: each name is put in double quotes together with its a/ or b/
  // prefix, and the tab is written as \t.
  EXPECT_EQ(new_file_patch("t\tb", "120000", ""), "diff --git \"a/t\\tb\" \"b/t\\tb\"\nnew file mode 120000\n");
}

TEST(SplitFiles, OpensASectionAtEveryNewHeader) {
  const std::string repeated = "lead\ndiff --git a/x b/x\ndeleted\ndiff --git a/x b/x\nnew\n";
  // A second header for the same path stays in the same section, since git prints a change of file
  // type as a deletion followed by an addition. Text before the first header belongs to no
  // section: "lead\n" is 5 bytes, so the section starts at 5.
  EXPECT_EQ(split_files(repeated), (std::vector<std::pair<std::size_t, std::size_t>>{{5, repeated.size()}}));
  // The header line takes 19 bytes and "1\n" two more, so the second section starts at 21, exactly
  // where the first ends.
  const std::string two = "diff --git a/x b/x\n1\ndiff --git a/y b/y\n2";
  EXPECT_EQ(split_files(two), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 21}, {21, two.size()}}));
  EXPECT_TRUE(split_files("no header\n").empty());
  EXPECT_TRUE(split_files("").empty());
}

// In the -z form a rename leaves the path after the second tab empty and gives the old and new
// names in the next two fields, so one file uses up three of them. A binary file has dashes for
// counts and is read as 0 and 0 with a note.
TEST(ParseNumstat, ReadsCountsBinaryAndRenames) {
  const auto stats = parse_numstat("1\t2\ta.txt\0-\t-\timg.png\0" "3\t0\t\0old.txt\0new.txt\0"s);
  ASSERT_EQ(stats.size(), 3u);
  EXPECT_EQ(stats[0], (FileStat{"a.txt", std::nullopt, std::nullopt, std::nullopt, 1, 2}));
  EXPECT_EQ(stats[1], (FileStat{"img.png", std::nullopt, std::nullopt, "binary", 0, 0}));
  EXPECT_EQ(stats[2], (FileStat{"new.txt", "old.txt", std::nullopt, std::nullopt, 3, 0}));
  // A field without tabs is skipped. In the last one "+4" is read as 4, a number too large for the
  // count becomes 0, only the first two tabs separate, and the missing closing NUL does no harm.
  const auto skipped = parse_numstat("garbage\0\0+4\t99999999999\ttab\tin name"s);
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], (FileStat{"tab\tin name", std::nullopt, std::nullopt, std::nullopt, 4, 0}));
}

// A lockfile name wins even when the file is binary. Names are compared with their case, so
// Cargo.LOCK gets no note, and a suffix needs nothing in front of it, as `.snap` shows.
TEST(Classify, LockfileBeatsBinaryThenNamesThenAttributes) {
  struct Case {
    std::string path;
    bool binary, generated, no_diff;
    std::optional<std::string> note;
  } cases[] = {
      {"web/package-lock.json", true, false, false, "lockfile"},
      {"Cargo.LOCK", false, false, false, std::nullopt},
      {"lockfile", false, false, false, std::nullopt},
      {"img.png", true, false, false, "binary"},
      {"dist/x.min.js", false, false, false, "generated"},
      {"a.css.map", false, false, false, "generated"},
      {".snap", false, false, false, "generated"},
      {"gen.txt", false, true, false, "generated"},
      {"nodiff.txt", false, false, true, "generated"},
      {"README", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.path, c.binary, c.generated, c.no_diff), c.note) << c.path;
}

// Each record is a key, a newline, a value and a NUL. A key with no newline counts as true, as git
// reads it, while a newline followed by no value counts as false. Numbers are true unless zero, 2k
// and 0x10 included. A value that cannot be read, such as `maybe`, leaves the default in place.
TEST(CoreSettings, ReadsGitBooleansByKey) {
  struct Case {
    std::string output;
    CoreSettings expected;
  } cases[] = {
      {"", {true, true, false}},
      {"core.autocrlf\nInput\0"s, {true, true, true}},
      {"core.autocrlf\nmaybe\0"s, {true, true, false}},
      {"core.symlinks\n0x10\0"s, {true, true, false}},
      {"core.symlinks\nfalse\0core.symlinks\n0\0"s, {true, false, false}},
      {"core.filemode\n\0"s, {false, true, false}},
      {"core.filemode\0"s, {true, true, false}},
      {"core.filemode\nno\0core.autocrlf\n2k\0"s, {false, true, true}},
      {"core.filemode\nbogus\0"s, {true, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_core_settings(c.output), c.expected) << c.output;
}

// The input is a run of path, attribute and value triples, and triples of the same path add up.
// `diff` must be unset to raise the second flag; unspecified does not. The third flag is raised by
// `text` set to auto or by an `eol` value, but not by an unset `text`. The incomplete triple for
// `half` is dropped.
TEST(ParseAttrs, SetsTheThreeFlags) {
  const auto attrs = parse_attrs(
      "g\0linguist-generated\0true\0g\0diff\0unspecified\0n\0diff\0unset\0n\0text\0unset\0"
      "c\0text\0auto\0f\0linguist-generated\0false\0f\0eol\0crlf\0half\0diff\0"s);
  EXPECT_EQ(attrs.at("g"), (PathAttrs{true, false, false}));
  EXPECT_EQ(attrs.at("n"), (PathAttrs{false, true, false}));
  EXPECT_EQ(attrs.at("c"), (PathAttrs{false, false, true}));
  EXPECT_EQ(attrs.at("f"), (PathAttrs{false, false, true}));
  EXPECT_FALSE(attrs.contains("half"));
}

TEST(IsLockfile, ComparesTheNameAfterTheLastSlash) {
  EXPECT_TRUE(is_lockfile("web/package-lock.json"));
  EXPECT_TRUE(is_lockfile("go.sum"));
  EXPECT_FALSE(is_lockfile("Cargo.LOCK"));
  EXPECT_FALSE(is_lockfile("go.sum/x"));
}

// Forty zeros form git's null object id, printed in an index line for a side that has no stored
// object.
const std::string zeros(40, '0');

TEST(FileSection, DeletedAndNewSidesFromTheHeader) {
  const std::string deletion = "diff --git a/p b/p\ndeleted file mode 100644\nindex abc.." + zeros +
                               "\n--- a/p\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n";
  EXPECT_EQ(deleted_side(deletion), (DeletedSide{"100644", "abc"}));
  EXPECT_TRUE(is_whole_file(deletion));
  const std::string type_change = "diff --git a/l b/l\ndeleted file mode 100644\nindex abc.." + zeros +
                                  "\n--- a/l\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\ndiff --git a/l b/l\n"
                                  "new file mode 120000\nindex " + zeros + "..def\n--- /dev/null\n+++ b/l\n@@ -0,0 +1 @@\n+t\n";
  // A deletion followed by an addition is a change of type, so there is no deleted side, and the
  // new mode and id come from the second header.
  EXPECT_EQ(deleted_side(type_change), std::nullopt);
  const HeaderSide added = header_side(type_change);
  EXPECT_EQ(added.mode, "120000");
  EXPECT_EQ(added.id, "def");
  // When the mode does not change, git prints it only at the end of the index line, so it has to
  // be read from there.
  const HeaderSide unknown = header_side("diff --git a/m b/m\nindex abc.." + zeros + " 100644\n--- a/m\n");
  EXPECT_EQ(unknown.mode, "100644");
  EXPECT_EQ(unknown.id, zeros);
  const std::string mode_only = "diff --git a/m b/m\nold mode 100644\nnew mode 100755\n";
  EXPECT_EQ(header_side(mode_only).mode, "100755");
  // A pure mode change has no index line and so gives no id.
  EXPECT_EQ(header_side(mode_only).id, std::nullopt);
  EXPECT_TRUE(is_whole_file(mode_only));
  EXPECT_TRUE(is_whole_file("diff --git a/s b/s\nindex 1..2 160000\n"));
  // The line "new file mode 1" comes after the @@ line and is body text, so the search for header
  // lines has to stop at the first hunk.
  EXPECT_FALSE(is_whole_file("diff --git a/m b/m\nindex 1..2 100644\n--- a/m\n+++ b/m\n@@ -1 +1 @@\nnew file mode 1\n"));
}

// The second mode decides what kind of file it is, and the first supplies the executable bit, so
// 100755 with 100644 stays 100755, while a lone 100755 becomes 100644. With the flag false, a
// first mode of 120000 is kept even though the second names a regular file.
TEST(Modes, PickAndMatch) {
  EXPECT_EQ(pick_mode(std::nullopt, "120000", true), "120000");
  EXPECT_EQ(pick_mode("120000", "100644", true), "100644");
  EXPECT_EQ(pick_mode("120000", "100644", false), "120000");
  EXPECT_EQ(pick_mode("100755", "100644", true), "100755");
  EXPECT_EQ(pick_mode(std::nullopt, "100755", true), "100644");
  EXPECT_EQ(pick_mode("160000", "100644", true), "100644");
  EXPECT_TRUE(modes_match("100755", "100644", true));
  EXPECT_FALSE(modes_match("120000", "100644", true));
  // The order of the arguments matters: with the flag false a link matches a regular file in
  // second place, but a regular file does not match a link there.
  EXPECT_TRUE(modes_match("120000", "100644", false));
  EXPECT_FALSE(modes_match("100644", "120000", false));
  EXPECT_TRUE(modes_match("120000", "120000", true));
}

// Offsets count from the start of the whole diff, not of the section, hence header_start 2 after
// the "x\n" in front. The header and the hunks cover the section without gaps, and a count left
// out in "@@ -9 +9 @@" means 1. The stat's text leaves out the file header.
TEST(SplitHunks, TilesTheSectionOrKeepsItWhole) {
  const std::string head = "x\ndiff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f\n";
  const std::string h1 = "@@ -1,2 +1,2 @@ ctx\n-a\n+b\n c\n", h2 = "@@ -9 +9 @@\n-y\n+z\n";
  const std::string diff = head + h1 + h2;
  UnitFile file;
  FileStat stat;
  split_hunks(diff, 2, diff.size(), file, stat);
  ASSERT_EQ(file.hunks.size(), 2u);
  EXPECT_EQ(file.header_start, 2u);
  EXPECT_EQ(file.header_end, head.size());
  EXPECT_EQ(file.hunks[0], (HunkSpan{head.size(), head.size() + h1.size(), 1, 2, 1, 2}));
  EXPECT_EQ(file.hunks[1], (HunkSpan{head.size() + h1.size(), diff.size(), 9, 1, 9, 1}));
  EXPECT_EQ(stat.text, h1 + h2);

  // Without an @@ line there is nothing to split, so the whole section, header included, becomes
  // the text.
  const std::string binary = "diff --git a/b b/b\nindex 1..2 100644\nBinary files a/b and b/b differ\n";
  UnitFile whole;
  FileStat whole_stat;
  split_hunks(binary, 0, binary.size(), whole, whole_stat);
  EXPECT_TRUE(whole.hunks.empty());
  EXPECT_EQ(whole_stat.text, binary);
}

std::vector<UnitFile> whole_files(const std::vector<std::string>& paths) {
  std::vector<UnitFile> files;
  for (const auto& path : paths) files.push_back(UnitFile{path, {}, {}, {}, NewSide::file("100644", "1"), 0, 0, false});
  return files;
}

FileStat text_stat(const std::string& path, std::size_t bytes) {
  return FileStat{path, std::nullopt, std::string(bytes, 'x'), std::nullopt, 1, 1};
}

TEST(FitPayload, DemotesTheCostliestTextsThenHidesFromTheEnd) {
  {
    auto files = whole_files({"a", "b", "c", "d", "e"});
    // The texts add up to 425,000 bytes. Dropping only the largest leaves 330,000, which fits
    // under the limit of 399,937 checked further down, so the other four must stay.
    fit_payload(files, {text_stat("a", 95000), text_stat("b", 90000), text_stat("c", 85000), text_stat("d", 80000),
                        text_stat("e", 75000)});
    EXPECT_EQ(files[0].stat->text, std::nullopt);
    EXPECT_EQ(files[0].stat->note, "large");
    for (std::size_t k = 1; k < 5; ++k) EXPECT_TRUE(files[k].stat->text.has_value()) << k;
  }
  {
    auto files = whole_files({"a", "b", "c", "d", "e"});
    // All five cost the same, 450,000 bytes together, and the tie goes to the last file; the
    // 360,000 left over fit.
    fit_payload(files, {text_stat("a", 90000), text_stat("b", 90000), text_stat("c", 90000), text_stat("d", 90000),
                        text_stat("e", 90000)});
    EXPECT_FALSE(files[4].stat->text.has_value());
    for (std::size_t k = 0; k < 4; ++k) EXPECT_TRUE(files[k].stat->text.has_value()) << k;
  }
  {
    // 150,000 bytes would fit the total, so a single text has a limit of its own. Losing its text
    // also takes the file's hunks away, which turns it into one whole-file unit.
    auto files = whole_files({"big"});
    files[0].hunks = {HunkSpan{0, 1, 1, 1, 1, 1}};
    fit_payload(files, {text_stat("big", 150000)});
    EXPECT_EQ(files[0].stat->note, "large");
    EXPECT_TRUE(files[0].hunks.empty());
  }
  {
    std::vector<std::string> paths;
    std::vector<FileStat> stats;
    // These files have no text to drop, so the only way to save space is to hide whole stats,
    // starting from the end.
    for (int k = 0; k < 3000; ++k) {
      paths.push_back(std::string(150, 'p') + std::to_string(k));
      stats.push_back(FileStat{paths.back(), std::nullopt, std::nullopt, "binary", 1, 1});
    }
    auto files = whole_files(paths);
    const std::size_t line = stat_line(stats[0]).size();
    fit_payload(files, stats);
    // Adds up the cost again by hand for the files still shown. The sum must stay below the limit,
    // and one more file must reach it, so fit_payload may not hide more than it has to.
    std::size_t shown = 0, total = 9054;
    for (const auto& file : files)
      if (file.stat) {
        ++shown;
        total += stat_line(*file.stat).size() + 4 + 5 + 1 + file.path.size() + 14;
      }
    EXPECT_LT(shown, 3000u);
    EXPECT_FALSE(files.back().stat.has_value());
    EXPECT_TRUE(files[shown - 1].stat.has_value());
    EXPECT_LT(total, 399937u);
    EXPECT_GE(total + line + 4 + 5 + 1 + files[shown].path.size() + 14, 399937u);
  }
  {
    std::vector<UnitFile> none;
    fit_payload(none, {});
    EXPECT_TRUE(none.empty());
  }
}

TEST(Keys, HunksByBodyOrdinalAndCountWholeFilesBySide) {
  // Each of the first two hunks is a 14-byte @@ line and a 6-byte body, which gives the spans 0 to
  // 20 and 20 to 40 used below.
  const std::string diff = "@@ -1 +1,2 @@\n+same\n@@ -5 +6,2 @@\n+same\n@@ -9 +10 @@\n-x\n+y\n";
  UnitFile file{"f", {{0, 20, 1, 1, 1, 2}, {20, 40, 5, 1, 6, 2}, {40, diff.size(), 9, 1, 10, 1}}, {}, {},
                NewSide::file("100644", std::nullopt), 0, 0, false};
  UnitFile removed{"gone", {}, {}, {}, NewSide::absent(), 0, 0, false};
  UnitFile untracked{"new", {}, {}, {}, NewSide::file("100644", std::nullopt), 0, 0, true};
  UnitFile link{"sub", {}, {}, {}, NewSide::gitlink("abc"), 0, 0, false};
  UnitFile moved{"b", {}, "a", {}, NewSide::file("100644", "id1"), 0, 0, false};
  std::vector<UnitFile> files = {file, removed, untracked, link, moved};
  auto units = number_units(files);
  // Three hunks of the first file and one unit for each of the four whole files. Ids count from
  // u1, but file and hunk indexes from 0, so units[2] is u3 with hunk 2.
  ASSERT_EQ(units.size(), 7u);
  EXPECT_EQ(units[2].id, "u3");
  EXPECT_EQ(units[2].hunk, 2u);
  EXPECT_EQ(units[6].file, 4u);
  WorktreeEntry entry;
  entry.path = "new";
  entry.fingerprint = "blob";
  entry.mode = "100644";
  std::map<std::size_t, WorktreeEntry> renames;
  WorktreeEntry renamed = entry;
  renamed.fingerprint = "worktree-id";
  // Worktree entries for renames are looked up by position in files, and 4 is the moved one.
  renames.emplace(4, renamed);
  assign_keys(units, diff, {entry}, renames, files, "fallback");
  // A hunk's key covers the path, the body without its @@ line, its place among equal bodies and
  // how many of those there are. Line numbers stay out, so edits above a hunk do not change its
  // key, and the place tells the two "+same" hunks apart.
  EXPECT_EQ(units[0].key, field_key({"f", "+same\n", "0", "2"}));
  EXPECT_EQ(units[1].key, field_key({"f", "+same\n", "1", "2"}));
  EXPECT_NE(units[0].key, units[1].key);
  EXPECT_EQ(units[2].key, field_key({"f", "-x\n+y\n", "0", "1"}));
  EXPECT_EQ(units[3].key, field_key({"gone", "", "removed"}));
  EXPECT_EQ(units[4].key, field_key({"new", "", "100644 blob"}));
  EXPECT_EQ(units[5].key, field_key({"sub", "", "gitlink:abc"}));
  // A rename that also has a worktree entry gets three keys joined by "+": the move itself, the
  // removal of the old path and the new path with the worktree's id. That makes 3 × 40 digits and
  // 2 signs, 122 characters.
  EXPECT_EQ(units[6].key, field_key({"b", "a", "100644 id1"}) + "+" + field_key({"a", "", "removed"}) + "+" +
                              field_key({"b", "", "100644 worktree-id"}));
  EXPECT_EQ(units[6].key.size(), 122u);
  // The field layout of D: NUL between fields, none after the last.
  EXPECT_EQ(field_key({"a", "b"}), field_key({"a\0b"s}));
  EXPECT_EQ(field_key({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // No entry matches the new path, so the fallback takes the place of the fingerprint.
  files[2].path = "other";
  assign_keys(units, diff, {entry}, {}, files, "fallback");
  EXPECT_EQ(units[4].key, field_key({"other", "", "100644 fallback"}));
  // Two keys and two signs come before the third key, so it starts at 82. Without a worktree entry
  // for the rename it uses the id from the diff, id1.
  EXPECT_EQ(units[6].key.substr(82), field_key({"b", "", "100644 id1"}));
}

TEST(Fingerprint, CoversDiffEntriesAndUnitTreatment) {
  std::vector<UnitFile> files = whole_files({"a"});
  files[0].stat = FileStat{"a", std::nullopt, "t", std::nullopt, 1, 0};
  const auto units = number_units(files);
  const std::string base = fingerprint("diff", {}, files, units);
  EXPECT_EQ(fingerprint("", {}, {}, {}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // The diff runs straight into the path with nothing between them, and after that each field ends
  // in a NUL. As field_key writes NUL only between fields, the last field here brings its own.
  EXPECT_EQ(base, field_key({"diffa", "whole", "diff", "100644\0"s}));
  auto hidden = files;
  // The diff is the same, but hiding a file's stat changes what is shown and so must change the
  // fingerprint.
  hidden[0].stat.reset();
  EXPECT_NE(fingerprint("diff", {}, hidden, units), base);
  WorktreeEntry entry;
  entry.path = "a";
  entry.mode = "100644";
  entry.fingerprint = "id";
  EXPECT_NE(fingerprint("diff", {entry}, files, units), base);
}

}  // namespace
}  // namespace vorn::git::units
