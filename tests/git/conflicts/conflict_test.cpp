// The marker parser, the marker check and the region marks on texts written here.

#include "git/conflicts/conflict.hpp"

#include <gtest/gtest.h>

#include <string>

#include "git/conflicts/regions.hpp"

namespace vorn::conflict {
namespace {

using std::nullopt;
using std::string;

// index counts the regions from 0 and line is the line of the opening marker, counted from 1. A
// base of nullopt means there was no "|||||||" line, while an empty string means the line was
// there with nothing under it.
ConflictRegion region(std::uint32_t index, std::uint32_t line, string ours, std::optional<string> base,
                      string theirs) {
  return ConflictRegion{index, line, std::move(ours), std::move(base), std::move(theirs)};
}

TEST(ParseMarkers, CutsFilesIntoSegments) {
  struct Case {
    const char* name;
    string bytes;
    std::optional<Segments> expected;
  } cases[] = {
      {"labels after the markers", "a\n<<<<<<< HEAD\no\n=======\nt\n>>>>>>> topic title\nz\n",
       Segments{CommonSegment{"a\n"}, region(0, 2, "o\n", nullopt, "t\n"), CommonSegment{"z\n"}}},
      {"diff3 base string", "<<<<<<<\no\n||||||| base\nb\n=======\nt\n>>>>>>>\n",
       Segments{region(0, 1, "o\n", "b\n", "t\n")}},
      {"diff3 empty base", "<<<<<<<\no\n|||||||\n=======\nt\n>>>>>>>\n", Segments{region(0, 1, "o\n", "", "t\n")}},
      {"'|' inside the base is base text", "<<<<<<<\n|||||||\n|||||||x\n=======\n>>>>>>>\n",
       Segments{region(0, 1, "", "|||||||x\n", "")}},
      {"'|' inside theirs", "<<<<<<<\n=======\n|||||||\n>>>>>>>\n", nullopt},
      {"seven '=' and a space is text", "<<<<<<<\n======= \n=======\nt\n>>>>>>>\n",
       Segments{region(0, 1, "======= \n", nullopt, "t\n")}},
      {"CRLF separator", "<<<<<<<\r\no\r\n=======\r\nt\r\n>>>>>>>\r\n",
       Segments{region(0, 1, "o\r\n", nullopt, "t\r\n")}},
      {"stray closing marker", "a\n>>>>>>>\n<<<<<<<\n=======\n>>>>>>>\n", nullopt},
      {"opening marker inside a region", "<<<<<<<\n<<<<<<<\n=======\n>>>>>>>\n", nullopt},
      {"unterminated region", "<<<<<<<\no\n=======\nt\n", nullopt},
      {"no markers", "plain\ntext\n", nullopt},
      {"empty file", "", nullopt},
      {"six '<' are text", "<<<<<<\n", nullopt},
      {"last line without its end", "<<<<<<<\no\n=======\nt\n>>>>>>>\nend",
       Segments{region(0, 1, "o\n", nullopt, "t\n"), CommonSegment{"end"}}},
      {"adjacent regions", "<<<<<<<\no\no\n=======\nt\n>>>>>>>\n<<<<<<<\n=======\n>>>>>>>\n",
       Segments{region(0, 1, "o\no\n", nullopt, "t\n"), region(1, 7, "", nullopt, "")}},
      {"adjacent regions, first with a base", "<<<<<<<\no\n|||||||\nb\nb\n=======\nt\n>>>>>>>\n<<<<<<<\n=======\n>>>>>>>\n",
       Segments{region(0, 1, "o\n", "b\nb\n", "t\n"), region(1, 9, "", nullopt, "")}},
      {"invalid UTF-8", "<<<<<<<\n\xff\n=======\n>>>>>>>\n", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_markers(c.bytes), c.expected) << c.name;
}

TEST(ParseMarkers, ANulCountsOnlyInTheFirst8000Bytes) {
  const string tail = "\n<<<<<<<\n=======\n>>>>>>>\n";
  // After the appends the NUL is byte 8000 of the first text, just inside the range that is
  // checked, and byte 8001 of the second, just outside it.
  string at_7999(7999, 'a'), at_8000(8000, 'a');
  at_7999 += '\0';
  at_8000 += '\0';
  EXPECT_FALSE(parse_markers(at_7999 + tail));
  auto parsed = parse_markers(at_8000 + tail);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<ConflictRegion>((*parsed)[1]).line, 2u);
}

TEST(RegionMarks, CrlfTextsAreMarkedWithoutTheirCarriageReturns) {
  auto parsed = parse_markers("<<<<<<<\r\nsame words here\r\n=======\r\nsame letters here\r\n>>>>>>>\r\n");
  ASSERT_TRUE(parsed);
  const auto& conflict = std::get<ConflictRegion>((*parsed)[0]);
  // The parsed region keeps its carriage returns; only the marking leaves them out.
  EXPECT_EQ(conflict.ours, "same words here\r\n");
  git::intraline::IntralineBudget budget;
  auto marks = git::regions::region_marks(conflict, budget);
  ASSERT_EQ(marks.ours.size(), 1u);
  ASSERT_EQ(marks.theirs.size(), 1u);
  using Marks = std::vector<git::intraline::Mark>;
  // Marks are byte ranges with the end excluded: after "same " the word "words" covers 5 to 10 and
  // "letters" covers 5 to 12.
  EXPECT_EQ(marks.ours[0], (Marks{{5, 10}}));
  EXPECT_EQ(marks.theirs[0], (Marks{{5, 12}}));
}

TEST(RegionMarks, ASpentBudgetLeavesLaterRegionsUnmarked) {
  auto parsed = parse_markers("<<<<<<<\nsame words here\n=======\nsame letters here\n>>>>>>>\n"
                              "<<<<<<<\nsame words here\n=======\nsame letters here\n>>>>>>>\n");
  ASSERT_TRUE(parsed);
  git::intraline::IntralineBudget fresh;
  const auto full = git::regions::region_marks(std::get<ConflictRegion>((*parsed)[0]), fresh);
  // Measures what one region costs. The constant has to equal the starting value of a new budget,
  // or the tiny budget below would no longer run out exactly after the first region.
  const std::uint64_t cost = 20'000'000 - fresh.remaining;
  ASSERT_GT(cost, 0u);

  git::intraline::IntralineBudget tiny;
  tiny.remaining = cost;
  auto first = git::regions::region_marks(std::get<ConflictRegion>((*parsed)[0]), tiny);
  auto second = git::regions::region_marks(std::get<ConflictRegion>((*parsed)[1]), tiny);
  EXPECT_EQ(first.ours, full.ours);
  EXPECT_FALSE(first.ours[0].empty());
  // A region without budget still gets one entry for its line, only with no marks in it, so
  // entries and lines keep matching.
  ASSERT_EQ(second.ours.size(), 1u);
  EXPECT_TRUE(second.ours[0].empty());
  EXPECT_TRUE(second.theirs[0].empty());
}

// A line feed ends a line and does not open another: "a\n\n" gives "a" and an empty line, not two
// empty lines. A carriage return before the line feed is dropped, and a last line without an end
// still counts.
TEST(SideLines, CutsAtLineEnds) {
  using Lines = std::vector<string>;
  EXPECT_EQ(git::regions::side_lines(""), Lines{});
  EXPECT_EQ(git::regions::side_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(git::regions::side_lines("a\n\n"), (Lines{"a", ""}));
  EXPECT_EQ(git::regions::side_lines("\n"), (Lines{""}));
  EXPECT_EQ(git::regions::side_lines("a\nb"), (Lines{"a", "b"}));
}

// The first argument is the text to check, followed by ours, base and theirs. A marker line is
// accepted if the same line stands in one of the three, with line ends left out of the comparison.
TEST(HasMarkers, AcceptsOnlyMarkerLinesCopiedFromASide) {
  EXPECT_TRUE(has_markers("x\n<<<<<<< mine\n", "o\n", "", "t\n"));
  EXPECT_FALSE(has_markers("x\n<<<<<<< mine\n", "<<<<<<< mine\r\n", "", "t\n"));
  EXPECT_FALSE(has_markers("<<<<<<< mine", "o\n", "b\n<<<<<<< mine\n", "t\n"));
  EXPECT_TRUE(has_markers("=======\n", "o\n", "", "t\n"));
  EXPECT_FALSE(has_markers("======= x\n<<<<<<\n", "o\n", "", "t\n"));
  // Eight characters still count as a marker line, and it is compared whole, so the seven in ours
  // do not excuse it.
  EXPECT_TRUE(has_markers(">>>>>>>>\n", ">>>>>>>\n", "", ""));
  EXPECT_FALSE(has_markers("", "", "", ""));
}

// One bare line feed is enough for a no, and so is a text with no line feed at all, even if it
// ends in a carriage return.
TEST(UsesCrlf, NeedsEveryLineFeedAfterACarriageReturn) {
  EXPECT_TRUE(uses_crlf("a\r\nb\r\n"));
  EXPECT_FALSE(uses_crlf("a\r\nb\n"));
  EXPECT_FALSE(uses_crlf("no line end\r"));
  EXPECT_FALSE(uses_crlf(""));
}

}  // namespace
}  // namespace vorn::conflict
