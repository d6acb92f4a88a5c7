// A range's numstat counted in shares by several git runs: how files are shared, the
// raw listing read, and the answer against one whole `git diff --numstat` run on a
// repository with renames, deletions, binary files, mode changes and awkward names.

#include "git/units/range_numstat.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "git/units/patch_text.hpp"
#include "support/fixtures.hpp"
#include "support/recording_git.hpp"

namespace vorn::git::units {
namespace {

using namespace vorn::test;
using namespace std::string_literals;

const cli::Args kDiff = {"diff", "-M", "--no-color", "--no-ext-diff", "--no-textconv", "--submodule=short"};

std::vector<RawEntry> entries_of(const std::string& statuses) {
  std::vector<RawEntry> out;
  for (std::size_t k = 0; k < statuses.size(); ++k) {
    RawEntry entry{statuses[k], "p" + std::to_string(k), ""};
    if (statuses[k] == 'R' || statuses[k] == 'C') entry.old_path = "o" + std::to_string(k);
    out.push_back(entry);
  }
  return out;
}

TEST(NumstatShares, PairsStayTogetherAndTheRestIsDealtInTurn) {
  using Shares = std::vector<std::vector<std::string>>;
  struct Case {
    std::string statuses;
    unsigned runs;
    std::size_t least;
    Shares expected;
  } cases[] = {
      // Too few files for two runs: one run over the whole diff.
      {"MMM", 4, 2, {{}}},
      {"MAD", 4, 2, {{}}},
      // Additions without deletions (or the other way) cannot pair: dealt like the rest.
      {"AAMA", 2, 2, {{"p0", "p2"}, {"p1", "p3"}}},
      {"DMDD", 2, 2, {{"p0", "p2"}, {"p1", "p3"}}},
      {"AMDMA", 2, 1, {{"p0", "p2", "p4"}, {"p1"}, {"p3"}}},
      {"", 4, 2, {{}}},
      // Renames, copies, additions and deletions in one share, the modified files dealt out.
      {"MRMAMT", 2, 2, {{"o1", "p1", "p3"}, {"p0", "p4"}, {"p2", "p5"}}},
      {"MMMMM", 2, 2, {{"p0", "p2", "p4"}, {"p1", "p3"}}},
      {"MMMMMC", 8, 2, {{"o5", "p5"}, {"p0", "p2", "p4"}, {"p1", "p3"}}},
      {"MMMMDA", 1, 2, {{"p4", "p5"}, {"p0", "p1", "p2", "p3"}}},
      {"MMMMD", 1, 2, {{}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(share_files(entries_of(c.statuses), c.runs, c.least).shares, c.expected) << c.statuses;
}

TEST(NumstatShares, ReadsRawListingsAndRefusesOthers) {
  const std::string raw = ":100644 100644 aaaa bbbb M\0a b\0:100644 100644 cccc dddd R086\0old\0new\0"
                          ":000000 100644 0000 eeee A\0\xff.txt\0"s;
  auto entries = parse_raw(raw);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].status, 'M');
  EXPECT_EQ((*entries)[0].path, "a b");
  EXPECT_EQ((*entries)[1].status, 'R');
  EXPECT_EQ((*entries)[1].old_path, "old");
  EXPECT_EQ((*entries)[1].path, "new");
  EXPECT_EQ((*entries)[2].path, "\xff.txt");  // the bytes git wrote, for its command line
  for (const std::string& bad : {"M\0a\0"s, ":100644 100644 a b M\0"s, ":100644 100644 a b R090\0old\0"s, "x"s})
    EXPECT_FALSE(parse_raw(bad)) << bad;
  EXPECT_EQ(parse_raw("")->size(), 0u);
}

// A history whose second commit modifies 70 files and renames, deletes, adds, edits a
// binary file, changes a mode and touches names git could read as options or patterns.
struct Range {
  GitRepo repo;
  std::string base, tip;
  Range() {
    std::map<std::string, std::string> first, second;
    for (int k = 0; k < 70; ++k) {
      const std::string name = "d" + std::to_string(k % 7) + "/f" + std::to_string(k) + ".txt";
      std::string text;
      for (int line = 0; line < 20 + k; ++line) text += "line " + std::to_string(line) + "\n";
      first[name] = text;
      second[name] = text.substr(0, text.size() / 2) + "changed " + std::to_string(k) + "\n";
    }
    std::string moved;
    for (int line = 0; line < 40; ++line) moved += "kept " + std::to_string(line) + "\n";
    first["old/moved.txt"] = moved;
    second["new/moved.txt"] = moved + "one more\n";
    first["gone.txt"] = "gone\n";
    second["added.txt"] = "added\n";
    first["image.bin"] = "\x01\x02\0\x03"s;
    second["image.bin"] = "\x01\x02\0\x04\x05"s;
    first["run.sh"] = second["run.sh"] = "echo\n";
    for (const std::string name : {"*", ":(glob)x", "-dash", "a b", "\xff-name"}) {
      first[name] = "before\n";
      second[name] = "after\n";
    }
    base = repo.commit("base", first);
    repo.git({"rm", "-q", "-r", "--", "old", "gone.txt"});
    ::chmod((repo.path() / "run.sh").c_str(), 0755);
    tip = repo.commit("tip", second);
  }
  cli::Args args() const {
    cli::Args args = kDiff;
    args.insert(args.end(), {base, tip});
    return args;
  }
  std::vector<FileStat> whole() const {
    cli::Args whole = args();
    whole.insert(whole.end(), {"--numstat", "-z"});
    return parse_numstat(repo.git(whole));
  }
};

TEST(RangeNumstat, SharedRunsAnswerAsOneRunDoes) {
  Range range;
  const std::vector<FileStat> expected = range.whole();
  ASSERT_EQ(expected.size(), 80u);
  const auto has = [&](auto pick) { return std::any_of(expected.begin(), expected.end(), pick); };
  ASSERT_TRUE(has([](const FileStat& f) { return f.old_path == "old/moved.txt" && f.path == "new/moved.txt"; }));
  ASSERT_TRUE(has([](const FileStat& f) { return f.path == "image.bin" && f.note == "binary"; }));
  RecordingGit recording;
  auto path = recording.on_path();
  std::vector<std::string> listed;
  auto counted = range_numstat(range.repo.path(), range.args(), [&](const auto& paths) { listed = paths; });
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, expected);
  std::vector<std::string> paths;
  for (const auto& stat : *counted) paths.push_back(stat.path);
  EXPECT_EQ(listed, paths);
  // Split: the paired share and at least one share of modified files, and no whole run.
  const std::string calls = recording.calls();
  std::size_t shares = 0;
  for (std::size_t at = calls.find("--literal-pathspecs diff"); at != std::string::npos;
       at = calls.find("--literal-pathspecs diff", at + 1))
    ++shares;
  EXPECT_GE(shares, 2u) << calls;
  EXPECT_EQ(calls.find("--numstat -z\n"), std::string::npos) << calls;
}

TEST(RangeNumstat, AShareThatFailsIsCountedAgainByOneRun) {
  Range range;
  const std::vector<FileStat> expected = range.whole();
  RecordingGit recording("case \"$*\" in *--literal-pathspecs*) exit 1;; esac\n");
  auto path = recording.on_path();
  auto counted = range_numstat(range.repo.path(), range.args(), {});
  ASSERT_TRUE(counted) << counted.error().message();
  EXPECT_EQ(*counted, expected);
  EXPECT_NE(recording.calls().find("--numstat -z\n"), std::string::npos) << recording.calls();
}

TEST(RangeNumstat, ErrorsAndEmptyRangesAreTheWholeRunsAnswer) {
  Range range;
  bool listed = false;
  cli::Args bad = kDiff;
  bad.insert(bad.end(), {range.base, "refs/heads/missing"});
  auto refused = range_numstat(range.repo.path(), bad, [&](const auto&) { listed = true; });
  ASSERT_FALSE(refused);
  cli::Args whole = bad;
  whole.insert(whole.end(), {"--numstat", "-z"});
  auto plain = cli::collect({.folder = range.repo.path(), .args = whole, .failure = cli::exit_failure});
  ASSERT_FALSE(plain);
  EXPECT_EQ(refused.error().message(), plain.error().message());

  cli::Args same = kDiff;
  same.insert(same.end(), {range.tip, range.tip});
  auto empty = range_numstat(range.repo.path(), same, [&](const auto&) { listed = true; });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(listed);
}

}  // namespace
}  // namespace vorn::git::units
