#include "git/hooks/attribute.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vorn::git::hooks::attribute;
using vorn::git::hooks::Ticks;
using vorn::git::hooks::ticks_per_ms;

std::vector<HookWindow> one_window(std::optional<Ticks> end = std::nullopt) {
  return {HookWindow{"pre-commit", 1, 1000, end, end.has_value()}};
}

// Every piece a sequence of chunks gives, joined; "|" marks where pieces were cut.
std::string pieces(const std::vector<std::string>& chunks, bool flush = false) {
  auto windows = one_window();
  OutputStates states;
  std::string joined;
  for (const auto& chunk : chunks) {
    if (auto piece = attribute_output(windows, states, chunk, 2000)) joined += piece->second;
    joined += "|";
  }
  if (flush)
    if (auto piece = flush_pending(states, "pre-commit")) joined += piece->second;
  return joined;
}

TEST(HookOutput, SplitInputIsJoinedWhole) {
  struct Case {
    std::vector<std::string> chunks;
    const char* expected;
  };
  const Case cases[] = {
      {{"line\r", "\nnext\n"}, "line|\nnext\n|"},       // CR LF split: one line feed
      {{"a\r\nb\rc\n"}, "a\nb\nc\n|"},                  // bare CR becomes a line break
      {{"caf\xc3", "\xa9!"}, "caf|\xc3\xa9!|"},           // a split two-byte character
      {{"\x1b[31", "mred"}, "|red|"},                   // a split colour sequence
      {{"\x1b", "[1;31mbold\x1b[0m"}, "|bold|"},
      {{"bell\x07 x del\x7f", "\x1b]0;title\x07text"}, "bell x del|text|"},
      {{"keep\ttab\xc2\x85"}, "keep\ttab\xc2\x85|"},      // tab and U+0085 stay
  };
  for (const auto& c : cases) {
    std::vector<std::string> chunks;
    for (const auto& chunk : c.chunks) chunks.push_back(chunk);
    EXPECT_EQ(pieces(chunks), c.expected);
  }
  // A NUL in the middle of a chunk needs an explicit length.
  EXPECT_EQ(pieces({std::string("a\0b", 3)}), "ab|");
}

TEST(HookOutput, FlushEndsTheHeldText) {
  EXPECT_EQ(pieces({"tail\r"}, true), "tail|\n");
  EXPECT_EQ(pieces({"half \xe2\x82"}, true), "half |\xef\xbf\xbd");  // cut character becomes U+FFFD

  // After a flush that ended with CR, a line feed at the next chunk's start is dropped.
  auto windows = one_window();
  OutputStates states;
  auto shown = attribute_output(windows, states, "progress\r", 2000);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->second, "progress");
  auto flushed = flush_pending(states, "pre-commit");
  ASSERT_TRUE(flushed);
  EXPECT_EQ(flushed->second, "\n");
  auto next = attribute_output(windows, states, "\nafter\n", 2000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->second, "after\n");
}

TEST(HookOutput, WindowsChooseTheNewestQualifyingHook) {
  std::vector<HookWindow> windows = {
      HookWindow{"pre-commit", 1, 10 * ticks_per_ms, 100 * ticks_per_ms, true},
      HookWindow{"commit-msg", 2, 1000 * ticks_per_ms, std::nullopt, false},
  };
  OutputStates states;
  EXPECT_FALSE(attribute_output(windows, states, "early\n", 5 * ticks_per_ms));  // before any start
  auto grace_piece = attribute_output(windows, states, "late\n", 130 * ticks_per_ms);
  ASSERT_TRUE(grace_piece);
  EXPECT_EQ(grace_piece->first, "pre-commit");
  EXPECT_FALSE(attribute_output(windows, states, "gone\n", 160 * ticks_per_ms));
  auto newest = attribute_output(windows, states, "x\n", 1060 * ticks_per_ms);
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->first, "commit-msg");
  EXPECT_EQ(states.size(), 2u);  // nothing made for the rejected chunks
}

TEST(HookOutput, BudgetCutsOnceAndForAllRuns) {
  auto windows = one_window();
  OutputStates states;
  const std::string big(40000, 'x');
  auto first = attribute_output(windows, states, big, 2000);
  ASSERT_TRUE(first);
  auto second = attribute_output(windows, states, big, 2000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->second, std::string(65536 - 40000, 'x') + std::string(cut_marker));
  EXPECT_FALSE(attribute_output(windows, states, "more", 2000));
  EXPECT_TRUE(states["pre-commit"].cut);

  // Exactly the budget, then a later non-empty piece is the marker alone.
  OutputStates exact;
  auto all = attribute_output(windows, exact, std::string(65536, 'y'), 2000);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->second.size(), 65536u);
  auto marker = attribute_output(windows, exact, "z", 2000);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->second, cut_marker);

  // The cut never splits a character.
  OutputStates wide;
  std::string euros;
  for (int i = 0; i < 30000; ++i) euros += "\xe2\x82\xac";
  auto cut = attribute_output(windows, wide, euros, 2000);
  ASSERT_TRUE(cut);
  const std::string body = cut->second.substr(0, cut->second.size() - cut_marker.size());
  EXPECT_LE(body.size(), 65536u);
  EXPECT_EQ(body.size() % 3, 0u);
}

TEST(HookOutput, CleanOutputDropsSequencesAndControls) {
  struct Case {
    std::string text;
    std::string cleaned;
  };
  const Case cases[] = {
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;window title\x07text", "text"},
      {"\x1b]0;title\x1b[rest", "[rest"},
      {"\x1b]0;title\x1b\\after", "after"},
      {"a\x1b(Bb", "ab"},
      {"a\x1b" "7b", "ab"},
      {std::string("n\0b\x07" "d\x7f", 6), "nbd"},
      {"\xc2\x85", "\xc2\x85"},
      {"\xc2\x9b" "31mcsi", "csi"},
      {"unfinished \x1b[12", "unfinished "},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_output(c.text), c.cleaned) << c.text;
  EXPECT_EQ(clean_output("abcdefghijklmnopqrst", 10), "abcdefghijk");
}

}  // namespace
