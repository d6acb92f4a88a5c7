/*
 * Checks the reading of git version numbers and of the NUL-separated output of merge-tree. The
 * parser is first given hand-built text, both valid and malformed, and then what a real git prints
 * for a conflicted and a clean merge. Its second argument says whether the merge had conflicts,
 * which the real runs show by exit status 1 or 0. A successful parse yields the tree id and the
 * conflicted entries, one for each path and stage.
 */
#include "git/ancestry/merge_tree.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "support/fixtures.hpp"
#include "support/newer_git.hpp"

namespace merge_tree_test {

using namespace std::string_literals;
namespace squash = vorn::git::squash;
namespace version = vorn::git::version;

TEST(GitVersionGate, ReadsMajorAndMinorParts) {
  struct Case {
    const char* text;
    bool at_2_40, at_2_42;
  };
  // Parts are compared as numbers, so 10.1 is above 2.42. A part ends at its first non-digit,
  // which lets "2.40rc1" count as 2.40. A missing minor part, a leading letter or a number too
  // large for 32 bits makes the answer false.
  const Case cases[] = {
      {"2.40.0", true, false},   {"2.45.1.windows.1", true, true}, {"2.39.5", false, false},
      {"1.99.9", false, false},  {"3.0", true, true},              {"10.1", true, true},
      {"2", false, false},       {"v2.45", false, false},          {"2.40rc1", true, false},
      {"2.42.0", true, true},    {"2.41.0", true, false},          {"2.99999999999", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version::at_least(c.text, 2, 40), c.at_2_40) << c.text;
    EXPECT_EQ(version::at_least(c.text, 2, 42), c.at_2_42) << c.text;
  }
  // The largest 32-bit value is still read, and the text after the digits is ignored; one more
  // overflows and gives nothing instead of wrapping to 0.
  EXPECT_EQ(version::parse_part("4294967295x"), 4294967295u);
  EXPECT_EQ(version::parse_part("4294967296"), std::nullopt);
}

TEST(MergeTreeOutput, ParsesTheTreeAndTheConflictedEntries) {
  const std::string tree(40, 'a'), blob(40, 'b');
  // The s suffix keeps the NUL, which a plain C string would lose.
  auto clean = squash::parse_merge_tree(tree + "\0"s, false);
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->clean);
  EXPECT_TRUE(clean->conflicts.empty());
  // The layout is the tree id, then "mode id stage<TAB>path" records, then an empty record that
  // ends the list, then messages that must not be read as entries. The literals are split after
  // "\0" because digits right behind it would be taken as part of the octal escape.
  const std::string out = tree + "\0"s + "100644 " + blob + " 2\tdir/a b\tc\0"s + "100644 " + blob +
                          " 3\tx.txt\0"s + "\0"s + "1\0x.txt\0Auto-merging\0"s;
  auto conflicted = squash::parse_merge_tree(out, true);
  ASSERT_TRUE(conflicted) << conflicted.error().message();
  EXPECT_FALSE(conflicted->clean);
  ASSERT_EQ(conflicted->conflicts.size(), 2u);
  // Only the first tab ends the fixed fields; later tabs and spaces belong to the path.
  EXPECT_EQ(conflicted->conflicts[0].path, "dir/a b\tc");
  EXPECT_EQ(conflicted->conflicts[0].stage, 2);
  EXPECT_EQ(conflicted->conflicts[1].mode, "100644");
  // The last record may end without its NUL.
  EXPECT_EQ(squash::parse_merge_tree(tree + "\0"s + "100644 " + blob + " 1\tz", true)->conflicts.size(), 1u);
  // In turn: a tree id one digit short, stage 4 where 3 is the highest, no stage, a doubled space,
  // a blob id one digit short, and a record without a tab. Each must fail the whole parse with the
  // same message.
  for (const std::string& bad : {tree.substr(1), tree + "\0"s + "100644 " + blob + " 4\tx\0"s,
                                 tree + "\0"s + "100644 " + blob + "\tx\0"s, tree + "\0"s + "100644  " + blob + " 1\tx\0"s,
                                 tree + "\0"s + "100644 " + blob.substr(1) + " 1\tx\0"s, tree + "\0"s + "no tab\0"s})
    EXPECT_EQ(squash::parse_merge_tree(bad, true).error().message(),
              "could not read the repository: unexpected merge-tree output");
}

// What git 2.47 itself prints, with the merge base given as a squash merge gives it:
// conflicts with one, two and three stages, a path with a tab, and a clean merge.
TEST(MergeTreeOutput, ReadsWhatGitPrints) {
  vorn::test::GitRepo repo;
  const std::string base = repo.commit("base", {{"both.txt", "base\n"}, {"gone.txt", "base\n"}, {"a\tb.txt", "base\n"}});
  repo.branch("side");
  const std::string ours =
      repo.commit("ours", {{"both.txt", "ours\n"}, {"gone.txt", "ours\n"}, {"a\tb.txt", "ours\n"}, {"new.txt", "ours\n"}});
  repo.checkout("side");
  // git rm stages the deletion, so the commit that follows records it next to its changed files.
  repo.git({"rm", "-q", "gone.txt"});
  const std::string theirs =
      repo.commit("theirs", {{"both.txt", "theirs\n"}, {"a\tb.txt", "theirs\n"}, {"new.txt", "theirs\n"}});
  // Follows "theirs" on the side branch and undoes its conflicts: each file is back at the base
  // text or equal to ours, and extra.txt is new.
  const std::string clean = repo.commit("clean", {{"both.txt", "base\n"}, {"a\tb.txt", "base\n"}, {"new.txt", "ours\n"},
                                                  {"gone.txt", "ours\n"}, {"extra.txt", "x\n"}});
  const std::string git = vorn::test::newer_git();
  // Passes the base explicitly, so git does not look for one. The arguments put ours at stage 2
  // and the other commit at stage 3.
  auto merge = [&](const std::string& other) {
    return vorn::test::run({git, "-C", repo.path().string(), "merge-tree", "--write-tree", "-z", "--merge-base",
                            base, ours, other});
  };

  const vorn::test::RunResult conflicted = merge(theirs);
  ASSERT_EQ(conflicted.status, 1) << conflicted.err;
  auto parsed = squash::parse_merge_tree(conflicted.out, true);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_FALSE(parsed->clean);
  std::set<std::pair<std::string, int>> stages;
  for (const squash::ConflictEntry& entry : parsed->conflicts) stages.insert({entry.path, entry.stage});
  // gone.txt was changed on one side and deleted on the other, so it has no stage 3. new.txt was
  // added on both sides, so it has no stage 1. The set makes the order of the records irrelevant.
  const std::set<std::pair<std::string, int>> expected{{"a\tb.txt", 1}, {"a\tb.txt", 2}, {"a\tb.txt", 3},
                                                       {"both.txt", 1},  {"both.txt", 2},  {"both.txt", 3},
                                                       {"gone.txt", 1},  {"gone.txt", 2},  {"new.txt", 2},
                                                       {"new.txt", 3}};
  EXPECT_EQ(stages, expected);

  const vorn::test::RunResult merged = merge(clean);
  ASSERT_EQ(merged.status, 0) << merged.err;
  auto tree = squash::parse_merge_tree(merged.out, false);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_TRUE(tree->clean);
  // merge-tree has written the tree into the repository, so ls-tree can list it. Without -z, git
  // quotes the name with the tab and prints it as \t.
  EXPECT_EQ(repo.git({"ls-tree", "--name-only", tree->tree.hex()}), "\"a\\tb.txt\"\nboth.txt\nextra.txt\ngone.txt\nnew.txt\n");
}

}  // namespace merge_tree_test
