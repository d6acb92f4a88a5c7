/*
 * Checks how a block of removed and added lines is paired and which characters are marked as
 * changed. Lines are split into tokens, compared by similarity, aligned into pairs, and then the
 * differing tokens are narrowed to their changed middle. Mark positions are half-open ranges in
 * UTF-16 units, so a character above U+FFFF takes two. The work is charged to a budget, and the
 * later tests fix what is given up first when it runs out or the input is large.
 */
#include "git/intraline/marks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vorn::git::intraline;

using Marks = std::vector<Mark>;

std::vector<MarkedPair> mark(const std::vector<std::string>& o, const std::vector<std::string>& n,
                             bool ignore_whitespace = false) {
  // Each call starts with a full budget. mark_block changes the budget it is given, so a shared
  // one would let earlier calls affect later results.
  IntralineBudget budget;
  budget.ignore_whitespace = ignore_whitespace;
  return mark_block(budget, o, n);
}

float similarity_of(const std::string& a, const std::string& b) {
  SimilarityScratch scratch;
  return similarity(tokenize(a), tokenize(b), scratch).value;
}

TEST(Intraline, MarksTheChangedCharactersOfOnePair) {
  struct Case {
    const char* name;
    std::string old_line, new_line;
    bool ignore_whitespace;
    Marks old_marks, new_marks;
  };
  // For "foo(a, b)" the b is at position 7, hence {7, 8}. Growing count to counter leaves the old
  // side without marks, since all five of its characters are a common prefix, and marks {5, 7} on
  // the new one. Two empty lines still form a pair, with nothing to mark.
  const Case cases[] = {
      {"one argument replaced", "foo(a, b)", "foo(a, c)", false, {{7, 8}}, {{7, 8}}},
      {"a word grown at its end", "count", "counter", false, {}, {{5, 7}}},
      {"words sharing too little stay whole", "let value = alpha;", "let value = omega;", false, {{12, 17}},
       {{12, 17}}},
      {"a character above U+FFFF counts two units", "\xF0\x9F\x98\x80 x = 1", "\xF0\x9F\x98\x80 x = 2", false,
       {{7, 8}}, {{7, 8}}},
      {"blank runs differ", "a  b", "a b", false, {{1, 3}}, {{1, 2}}},
      {"blank runs ignored", "a  b", "a b", true, {}, {}},
      {"an empty line against blanks", "", "   ", false, {}, {{0, 3}}},
      {"two empty lines", "", "", false, {}, {}},
      {"adjacent changed tokens merge", "total = a+b", "total = c-d", false, {{8, 11}}, {{8, 11}}},
  };
  for (const auto& c : cases) {
    auto pairs = mark({c.old_line}, {c.new_line}, c.ignore_whitespace);
    ASSERT_EQ(pairs.size(), 1u) << c.name;
    EXPECT_EQ(pairs[0].old_marks, c.old_marks) << c.name;
    EXPECT_EQ(pairs[0].new_marks, c.new_marks) << c.name;
  }
}

// The value is twice the shared units over the units of both lines, with blanks not counted.
// "foo(a, b)" and "foo(a, c)" weigh 8 each and share 7, so 14/16. Near words add their common
// part: count and counter share 5 of 5 and 7, so 10/12. Two lines without any counted units are
// equal by definition, which avoids dividing by zero.
TEST(Intraline, SimilarityCountsSharedUnitsAndNearWords) {
  EXPECT_EQ(similarity_of("foo(a, b)", "foo(a, c)"), 14.0f / 16.0f);
  EXPECT_EQ(similarity_of("count", "counter"), 10.0f / 12.0f);
  EXPECT_EQ(similarity_of("", ""), 1.0f);
  EXPECT_EQ(similarity_of("  ", "\t"), 1.0f);
  EXPECT_EQ(similarity_of("", "word"), 0.0f);
  // An empty line and a line with a word do not pair.
  EXPECT_TRUE(mark({""}, {"word"}).empty());
}

TEST(Intraline, CommonAffixNeedsHalfOfTheShorterText) {
  using Affix = std::optional<std::pair<std::size_t, std::size_t>>;
  // The result is the length of the common prefix and of the common suffix, in characters. For
  // alpha and omega only the final a is shared, 1 of 5 and so under half, and no affix is given.
  EXPECT_EQ(common_affix("count", "counter"), (Affix{{5, 0}}));
  EXPECT_EQ(common_affix("alpha", "omega"), Affix{});
  EXPECT_EQ(common_affix("b", "c"), Affix{});
  EXPECT_EQ(common_affix("abcd", "abXd"), (Affix{{2, 1}}));
  EXPECT_EQ(common_affix("aaa", "aaaa"), (Affix{{3, 0}}));  // the suffix never reaches into the prefix
  EXPECT_EQ(common_affix("\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA8"), (Affix{{2, 0}}));  // characters, not bytes

  // The token covers 10 to 19; taking one character off each end leaves 11 to 18. With 5 and 4 its
  // nine characters are used up, and there is nothing left to mark.
  Token token{"xcounterx", 0, 10, 19, TokenClass::word};
  EXPECT_EQ(narrow(token, 1, 1), (std::optional<Mark>{{11, 18}}));
  EXPECT_EQ(narrow(token, 5, 4), std::optional<Mark>{});
  // The affix counts characters but the mark counts UTF-16 units: skipping the one emoji moves the
  // start by two.
  Token astral{"\xF0\x9F\x98\x80" "ab", 0, 0, 4, TokenClass::word};
  EXPECT_EQ(narrow(astral, 1, 0), (std::optional<Mark>{{2, 4}}));
}

TEST(Intraline, ClassesComeFromUnicodeProperties) {
  struct Case {
    char32_t c;
    TokenClass cls;
  };
  const Case cases[] = {
      {U'a', TokenClass::word},      {U'7', TokenClass::word},      {U'_', TokenClass::word},
      {U'\u00e9', TokenClass::word}, {U'\u0663', TokenClass::word},  // Arabic-Indic three, Nd
      {U'\u216b', TokenClass::word},                                 // Roman numeral twelve, Nl
      {U'\u00bd', TokenClass::word},                                 // one half, No
      {U'\u4e2d', TokenClass::word}, {U' ', TokenClass::space},      {U'\v', TokenClass::space},
      {U'\u0085', TokenClass::space}, {U'\u00a0', TokenClass::space}, {U'\u2009', TokenClass::space},
      {U'\u3000', TokenClass::space}, {U'\u001f', TokenClass::other}, {U'-', TokenClass::other},
      {U'\u20ac', TokenClass::other}, {U'\U0001F600', TokenClass::other},
  };
  for (const auto& c : cases) EXPECT_EQ(char_class(c.c), c.cls) << std::hex << std::uint32_t(c.c);

  // The emoji starts at 6 after ab, two blanks, c and a plus sign, and ends at 8. Blanks form a
  // token but add nothing to the weight or the bag.
  TokenizedLine line = tokenize("ab  c+\xF0\x9F\x98\x80+ab");
  std::vector<std::string> texts;
  for (const auto& t : line.tokens) texts.emplace_back(t.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"ab", "  ", "c", "+", "\xF0\x9F\x98\x80", "+", "ab"}));
  EXPECT_EQ(line.tokens[4].start, 6u);
  EXPECT_EQ(line.tokens[4].end, 8u);
  EXPECT_EQ(line.weight, 2u + 1 + 1 + 2 + 1 + 2);
  ASSERT_EQ(line.bag.size(), 4u);  // "+", "ab", "c", the emoji: byte order
  EXPECT_EQ(line.bag[0].text, "+");
  EXPECT_EQ(line.bag[0].count, 2u);
  EXPECT_EQ(line.bag[1].text, "ab");
  EXPECT_TRUE(line.bag[1].is_word);
  EXPECT_EQ(line.tokens[0].hash, line.tokens[6].hash);
  EXPECT_EQ(tokenize("a").tokens[0].hash, 0xaf63dc4c8601ec8cull);  // FNV-1a, 64 bits
}

TEST(Intraline, PairsLinesByTheBestAlignment) {
  // The middle old line has no partner; the others pair across the gap.
  auto pairs = mark({"int alpha = 1;", "garbage here", "return alpha;"}, {"int alpha = 2;", "return alpha + 1;"});
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].old_index, 0u);
  EXPECT_EQ(pairs[0].new_index, 0u);
  EXPECT_EQ(pairs[1].old_index, 2u);
  EXPECT_EQ(pairs[1].new_index, 1u);
  EXPECT_EQ(pairs[1].new_marks, (Marks{{12, 16}}));
}

// Line i: three symbols of its own, so that different lines share nothing.
std::string symbols(int i) {
  std::string out;
  for (int k = 0; k < 3; ++k) {
    const char32_t c = 0x2190 + 3 * i + k;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(Intraline, LargeBlocksCompareLinesPositionally) {
  // 60 x 50 = 3000 combinations: line i only meets line i.
  std::vector<std::string> o, n;
  for (int i = 0; i < 60; ++i) o.push_back(symbols(i));
  // Even lines equal their counterpart. Odd ones hold the text of the next old line, which an
  // alignment could find but a positional comparison cannot, so 25 pairs show which method ran.
  for (int i = 0; i < 50; ++i) n.push_back(i % 2 == 0 ? o[i] : o[i + 1]);
  auto pairs = mark(o, n);
  ASSERT_EQ(pairs.size(), 25u);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_EQ(pairs[k].old_index, 2 * k);
    EXPECT_EQ(pairs[k].new_index, 2 * k);
  }
  // Shifted by one line, nothing meets its equal positionally; at 50 x 50 the
  // alignment finds all 49.
  for (int i = 0; i < 50; ++i) n[i] = o[i + 1];
  EXPECT_TRUE(mark(o, n).empty());
  o.resize(50);
  auto aligned = mark(o, n);
  ASSERT_EQ(aligned.size(), 49u);
  EXPECT_EQ(aligned[0].old_index, 1u);
  EXPECT_EQ(aligned[0].new_index, 0u);
}

TEST(Intraline, ASpentBudgetStopsPairsAndMarks) {
  IntralineBudget budget;
  // The two lines have 18 characters together. A charge that does not fit empties the budget
  // instead of leaving the 143 units, so no later block can go on with the rest.
  budget.remaining = 8 * 18 - 1;  // one unit short of the block's charge
  EXPECT_TRUE(mark_block(budget, {"foo(a, b)"}, {"foo(a, c)"}).empty());
  EXPECT_EQ(budget.remaining, 0u);
  budget.remaining = 0;
  EXPECT_TRUE(mark_block(budget, {"x"}, {"x"}).empty());

  // Enough for the block and the pairing, not for the token table: a pair without marks.
  IntralineBudget measured;
  mark_block(measured, {"foo(a, b)"}, {"foo(a, c)"});
  // 20,000,000 is what a new budget starts with, so the difference is the full cost of this pair.
  // One unit less makes the last charge fail while the earlier ones still fit.
  const std::uint64_t full = 20'000'000 - measured.remaining;
  IntralineBudget tight;
  tight.remaining = full - 1;
  auto pairs = mark_block(tight, {"foo(a, b)"}, {"foo(a, c)"});
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_TRUE(pairs[0].old_marks.empty());
  EXPECT_TRUE(pairs[0].new_marks.empty());
  EXPECT_EQ(tight.remaining, 0u);
}

TEST(Intraline, LinesOfMoreThan400TokensPairWithoutMarks) {
  std::string line;
  for (int i = 0; i < 201; ++i) line += "x ";  // 402 tokens, cut at 401
  std::string changed = line;
  changed[0] = 'y';
  // Splitting stops one token past the limit, which is enough to tell that the line is too long.
  EXPECT_EQ(tokenize(line).tokens.size(), 401u);
  auto pairs = mark({line}, {changed});
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_TRUE(pairs[0].old_marks.empty());
  EXPECT_TRUE(pairs[0].new_marks.empty());
  // 400 tokens are still marked.
  std::string shorter = line.substr(0, 400);
  // Each "x " is two characters and two tokens, so 400 characters give exactly 400 tokens.
  std::string shorter_changed = changed.substr(0, 400);
  auto marked = mark({shorter}, {shorter_changed});
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].new_marks, (Marks{{0, 1}}));
}

}  // namespace
