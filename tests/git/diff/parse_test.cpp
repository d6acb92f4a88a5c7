/*
 * Feeds hand-written diff text to the parser, without running git. The small readers for ranges
 * and line texts are tested first, then whole texts: sections, hunks, byte offsets, marks inside
 * changed lines and the limit on stored lines. The offsets point into the input, so a patch for
 * one hunk can be cut out of it again. Passing an IntralineSetting asks for marks and pairs;
 * std::nullopt leaves them out.
 */
#include "git/diff/parse.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace vorn::git::diff;

// Also used for its length: a hunk that directly follows it starts at file_header.size().
const std::string file_header = "diff --git a/f.txt b/f.txt\nindex 1111111..2222222 100644\n--- a/f.txt\n+++ b/f.txt\n";

std::vector<DiffLineKind> kinds(const DiffHunk& hunk) {
  std::vector<DiffLineKind> out;
  for (const auto& line : hunk.lines) out.push_back(line.kind);
  return out;
}

// A hunk of `count` added lines.
std::string added_hunk(std::size_t count, std::size_t start = 1) {
  // The old side is "0,0", as for a new file. The start changes nothing but the header's numbers,
  // so hunks placed one after another can have different positions.
  std::string out = "@@ -0,0 +" + std::to_string(start) + "," + std::to_string(count) + " @@\n";
  for (std::size_t i = 0; i < count; ++i) out += "+l" + std::to_string(i) + "\n";
  return out;
}

TEST(DiffParse, ReadsRangesOfHunkHeaders) {
  using Range = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::string text;
    char sign;
    Range range;
  };
  // A count left out means 1, so "+7" reads as 7 and 1. One plus sign before a number is accepted,
  // two are not. 4294967295 is the largest 32-bit value, and one more is refused, not wrapped
  // round to 0.
  const Case cases[] = {
      {"-12,3", '-', Range{{12, 3}}},   {"+7", '+', Range{{7, 1}}},
      {"-0,0", '-', Range{{0, 0}}},     {"-+5,+2", '-', Range{{5, 2}}},
      {"-4294967295,1", '-', Range{{4294967295u, 1}}},
      {"-4294967296", '-', Range{}},    {"+5", '-', Range{}},
      {"-", '-', Range{}},              {"-5,", '-', Range{}},
      {"-++5", '-', Range{}},           {"-5 ", '-', Range{}},
      {"-a", '-', Range{}},             {"", '-', Range{}},
      {"--5", '-', Range{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_range(c.text, c.sign), c.range) << c.text;
}

TEST(DiffParse, CutsLineTextsAtTwoThousandCharacters) {
  // The byte 0xff cannot occur in UTF-8, so it is replaced by U+FFFD, which takes three bytes. The
  // text around it is kept.
  EXPECT_EQ(line_text("ok\xff!"), "ok\xEF\xBF\xBD!");
  std::string long_line;
  for (int i = 0; i < 2500; ++i) long_line += "\xC3\xA9";  // two bytes a character
  const std::string cut = line_text(long_line);
  // The limit counts characters and not bytes: 2000 characters of two bytes each are 4000 bytes,
  // and no character is split.
  EXPECT_EQ(cut.size(), 4000u);
  // A text of exactly the limit is left whole.
  EXPECT_EQ(line_text(std::string(2000, 'x')).size(), 2000u);
}

TEST(DiffParse, FileSectionsWithoutHunks) {
  // No changes at all.
  ParsedDiff empty = parse("", IntralineSetting{});
  EXPECT_TRUE(empty.hunks.empty());
  EXPECT_EQ(empty.header_start, 0u);
  EXPECT_EQ(empty.header_end, 0u);
  EXPECT_FALSE(empty.binary);
  EXPECT_FALSE(empty.truncated);

  // A binary file: the header ends after git's line, and what follows is skipped.
  const std::string binary_header =
      "diff --git a/i.png b/i.png\nindex 1..2 100644\nBinary files a/i.png and b/i.png differ\n";
  // The lines after the binary notice look like a valid hunk on purpose: were they parsed, hunks
  // would not be empty.
  ParsedDiff binary = parse(binary_header + "@@ -1 +1 @@\n-x\n+y\n", IntralineSetting{});
  EXPECT_TRUE(binary.binary);
  EXPECT_TRUE(binary.hunks.empty());
  EXPECT_EQ(binary.header_end, binary_header.size());

  // A mode change: one header of all its lines, no hunks.
  const std::string mode = "diff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n";
  ParsedDiff mode_only = parse(mode, IntralineSetting{});
  EXPECT_TRUE(mode_only.hunks.empty());
  EXPECT_FALSE(mode_only.binary);
  EXPECT_EQ(mode_only.header_start, 0u);
  // With no hunk to end it, the header runs to the end of the text.
  EXPECT_EQ(mode_only.header_end, mode.size());
}

TEST(DiffParse, ReadsLinesAndOffsets) {
  const std::string first = "@@ -1,3 +1,3 @@ int main()\n a\n-b\n+B\r\n c\n";
  // Neither range has a count, so both are 1. The backslash lines follow a removed and an added
  // line and belong to neither side's count.
  const std::string second = "@@ -10 +10 @@\n-x\n\\ No newline at end of file\n+\r\n\\ No newline at end of file\n";
  // Text before the first "diff --git" line is passed over, but offsets still count from the start
  // of the whole input, so the header begins at 13 here and not at 0.
  const std::string text = "noise before\n" + file_header + first + second;
  ParsedDiff diff = parse(text, std::nullopt);
  ASSERT_EQ(diff.hunks.size(), 2u);
  const std::size_t header_start = std::string("noise before\n").size();
  EXPECT_EQ(diff.header_start, header_start);
  EXPECT_EQ(diff.header_end, header_start + file_header.size());

  const ParsedHunk& h1 = diff.hunks[0];
  EXPECT_EQ(h1.hunk.header, "int main()");
  EXPECT_EQ(std::tie(h1.hunk.old_start, h1.hunk.old_lines, h1.hunk.new_start, h1.hunk.new_lines),
            std::make_tuple(1u, 3u, 1u, 3u));
  EXPECT_EQ(kinds(h1.hunk), (std::vector{DiffLineKind::context, DiffLineKind::del, DiffLineKind::add,
                                         DiffLineKind::context}));
  EXPECT_EQ(h1.hunk.lines[2].text, "B");  // the carriage return is gone
  EXPECT_TRUE(h1.hunk.lines[1].marks.empty());  // no marks without the setting
  EXPECT_FALSE(h1.hunk.lines[1].pair);
  EXPECT_EQ(h1.text_start, diff.header_end);
  // The range of a hunk includes its "@@" line and the last newline, so neighbouring hunks touch
  // without a gap.
  EXPECT_EQ(h1.text_end, h1.text_start + first.size());
  EXPECT_EQ(h1.file_header_start, diff.header_start);
  EXPECT_EQ(h1.file_header_end, diff.header_end);

  const ParsedHunk& h2 = diff.hunks[1];
  EXPECT_EQ(h2.hunk.header, "");
  EXPECT_EQ(std::tie(h2.hunk.old_start, h2.hunk.old_lines, h2.hunk.new_start, h2.hunk.new_lines),
            std::make_tuple(10u, 1u, 10u, 1u));
  EXPECT_EQ(kinds(h2.hunk), (std::vector{DiffLineKind::del, DiffLineKind::noNewline, DiffLineKind::add,
                                         DiffLineKind::noNewline}));
  // The first character of each line is taken off as its sign. Here that is the backslash, which
  // leaves the blank after it in the text.
  EXPECT_EQ(h2.hunk.lines[1].text, " No newline at end of file");
  EXPECT_EQ(h2.hunk.lines[2].text, "");  // only "+" and a carriage return
  EXPECT_EQ(h2.text_end, text.size());
  // The section's header and one hunk's bytes make a patch of that hunk alone.
  EXPECT_EQ(text.substr(h2.file_header_start, h2.file_header_end - h2.file_header_start) +
                text.substr(h2.text_start, h2.text_end - h2.text_start),
            file_header + second);
}

TEST(DiffParse, MarksRunsOfRemovedAndAddedLines) {
  // The notice about the missing newline stands between the removed and the added lines but does
  // not separate them: they still count as one run and are compared.
  const std::string text = file_header +
                           "@@ -1,3 +1,4 @@\n"
                           " keep\n"
                           "-foo(a, b)\n"
                           "\\ No newline at end of file\n"
                           "+foo(a, c)\n"
                           "+new one\n"
                           "+new two\n";
  ParsedDiff diff = parse(text, IntralineSetting{});
  ASSERT_EQ(diff.hunks.size(), 1u);
  const auto& lines = diff.hunks[0].hunk.lines;
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].pair, 3u);
  EXPECT_EQ(lines[3].pair, 1u);
  // In "foo(a, b)" the differing letter is at offset 7, which gives the half-open range from 7 to
  // 8.
  EXPECT_EQ(lines[1].marks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 8}}));
  EXPECT_EQ(lines[3].marks, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 8}}));
  // Added lines without removed lines above them get nothing.
  EXPECT_TRUE(lines[4].marks.empty());
  EXPECT_FALSE(lines[4].pair);

  ParsedDiff only_added = parse(file_header + added_hunk(2), IntralineSetting{});
  for (const auto& line : only_added.hunks[0].hunk.lines) {
    EXPECT_TRUE(line.marks.empty());
    EXPECT_FALSE(line.pair);
  }
}

TEST(DiffParse, LongLinesAreCutBeforeTheyAreMarked) {
  // The lines differ only after 4990 equal characters, far behind the cut at 2000. Marks computed
  // on the full lines would point past the end of the stored text.
  const std::string head(4990, 'a');
  const std::string text = file_header + "@@ -1 +1 @@\n-" + head + " old\n+" + head + " new\n";
  ParsedDiff diff = parse(text, IntralineSetting{});
  ASSERT_EQ(diff.hunks.size(), 1u);
  const auto& lines = diff.hunks[0].hunk.lines;
  EXPECT_EQ(lines[0].text, std::string(2000, 'a'));
  // The cut texts are equal: a pair without marks.
  EXPECT_EQ(lines[0].pair, 1u);
  EXPECT_TRUE(lines[0].marks.empty());
  EXPECT_TRUE(lines[1].marks.empty());
}

TEST(DiffParse, StoresAtMostTwentyThousandLines) {
  // One hunk of 20001 lines: 20000 kept, partial, the rest of the text not read.
  const std::string big = added_hunk(20001);
  // The small second hunk is there to show that reading stops: if it were parsed, there would be
  // two hunks.
  ParsedDiff cut = parse(file_header + big + added_hunk(1, 30000), std::nullopt);
  ASSERT_EQ(cut.hunks.size(), 1u);
  EXPECT_EQ(cut.hunks[0].hunk.lines.size(), 20000u);
  EXPECT_TRUE(cut.hunks[0].hunk.partial);
  EXPECT_TRUE(cut.truncated);
  // The end offset covers all 20001 lines although the last one is not stored, so the byte range
  // still holds the complete hunk.
  EXPECT_EQ(cut.hunks[0].text_end, file_header.size() + big.size());

  // Exactly 20000 in all is whole; one more hunk after them is dropped.
  const std::string full = file_header + added_hunk(15000) + added_hunk(5000, 20000);
  ParsedDiff whole = parse(full, std::nullopt);
  ASSERT_EQ(whole.hunks.size(), 2u);
  EXPECT_FALSE(whole.truncated);
  EXPECT_FALSE(whole.hunks[1].hunk.partial);
  ParsedDiff dropped = parse(full + added_hunk(1, 40000), std::nullopt);
  EXPECT_EQ(dropped.hunks.size(), 2u);
  // The diff as a whole is cut, but the second hunk is complete and so is not partial. A hunk that
  // gets no line at all is left out, not stored empty.
  EXPECT_TRUE(dropped.truncated);
  EXPECT_FALSE(dropped.hunks[1].hunk.partial);
}

TEST(DiffParse, AMalformedHunkHeaderEndsTheParse) {
  const std::string two = file_header + "@@ -1 +1 @@\n-a\n+b\n@@ -5 +5 @@\n-c\n+d\n";
  // The four headers lack the closing "@@", lack the blank between the ranges, have a letter for a
  // number, or have a range too many.
  for (const std::string bad : {"@@ -9 +9\n-e\n+f\n", "@@ -9+9 @@\n", "@@ -9 +x @@\n", "@@ -9 +9 +1 @@\n"}) {
    // The good section after the bad header must not be read either. Hunks found before it are
    // kept, and truncated stays false because that flag belongs to the line limit.
    ParsedDiff diff = parse(two + bad + "diff --git a/g b/g\n@@ -1 +1 @@\n-x\n+y\n", std::nullopt);
    EXPECT_EQ(diff.hunks.size(), 2u) << bad;
    EXPECT_FALSE(diff.truncated) << bad;
  }
}

TEST(DiffParse, ReadsEverySectionOfTheText) {
  const std::string second = "diff --git a/g b/g\nindex 3..4 100644\n--- a/g\n+++ b/g\n";
  // The line "stray" has none of the signs a hunk line starts with. It does not stop the parse,
  // and the section after it is still found.
  const std::string text = file_header + "@@ -1 +1 @@\n-a\n+b\nstray\n" + second + "@@ -2 +2 @@\n-c\n+d\n";
  ParsedDiff diff = parse(text, std::nullopt);
  ASSERT_EQ(diff.hunks.size(), 2u);
  EXPECT_EQ(diff.header_end, file_header.size());  // the first section's header only
  // Each hunk carries the offsets of its own section's header, because the header of the first
  // section would make a patch for the wrong file.
  EXPECT_EQ(diff.hunks[1].file_header_start, text.find(second));
  EXPECT_EQ(diff.hunks[1].file_header_end, text.find(second) + second.size());
}

TEST(DiffParse, WritesHunksForThePage) {
  ParsedDiff diff = parse(file_header + "@@ -1 +1 @@ ctx\n-foo(a, b)\n+foo(a, c)\n", IntralineSetting{});
  // The ordered type keeps keys in the order they were written, so the dump can be compared as one
  // string.
  nlohmann::ordered_json j = diff.hunks[0].hunk;
  // The raw strings with a "j" delimiter are needed because the text "foo(a, b)" followed by a
  // quote would end an ordinary raw string.
  EXPECT_EQ(j.dump(),
            R"({"oldStart":1,"oldLines":1,"newStart":1,"newLines":1,"header":"ctx","partial":false,"lines":[)"
            R"j({"kind":"del","text":"foo(a, b)","marks":[[7,8]],"pair":1},)j"
            R"j({"kind":"add","text":"foo(a, c)","marks":[[7,8]],"pair":0}]})j");
  // Without a pair the key is left out, while an empty list of marks is still written.
  DiffLine plain{"x", {}, std::nullopt, DiffLineKind::noNewline};
  EXPECT_EQ(nlohmann::ordered_json(plain).dump(), R"({"kind":"noNewline","text":"x","marks":[]})");
}

}  // namespace
