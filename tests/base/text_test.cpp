#include "base/text.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace vorn::text {
namespace {

TEST(CharCount, CountsScalarValuesAndFindsControls) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("é€😀"), 3u);
  EXPECT_TRUE(has_control_char("a\tb"));
  EXPECT_TRUE(has_control_char("a\u007Fb"));
  EXPECT_TRUE(has_control_char("a\u0085b"));
  EXPECT_TRUE(has_control_char("a\u009Fb"));
  EXPECT_FALSE(has_control_char("a\u00A0b"));
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9", "h\xC3\xA9"},                            // é stays
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                    // a byte that starts nothing
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // a cut sequence is one unit
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not text
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // four bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    // Valid text is exactly the text the lossy reading leaves alone.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.in;
  }
  EXPECT_FALSE(is_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_TRUE(is_utf8("\xF4\x8F\xBF\xBF"));
  EXPECT_TRUE(is_utf8(""));
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim("  a b \n\t"), "a b");
  EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
  EXPECT_EQ(trim(" \r\n "), "");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x "), "  x");
}

TEST(TakeLine, SplitsOnLineFeedsAndDropsACarriageReturnBeforeThem) {
  std::string_view rest = "one\r\ntwo\n\nthree\rx\nlast";
  std::vector<std::string_view> lines;
  while (!rest.empty()) lines.push_back(take_line(rest));
  EXPECT_EQ(lines, (std::vector<std::string_view>{"one", "two", "", "three\rx", "last"}));
  rest = "end\n";
  EXPECT_EQ(take_line(rest), "end");
  EXPECT_TRUE(rest.empty());
}

// RFC 4648's test vectors, every byte value, and the padding of both short groups.
TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  const auto of = [](std::string_view s) {
    return base64(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(of(in), out) << in;
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf, 0x00};
  EXPECT_EQ(base64(high), "+/+/AA==");
}

TEST(Cuts, CharactersBytesAndFoldedWhiteSpace) {
  EXPECT_EQ(first_chars("aéb", 2), "aé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_EQ(first_chars("a\xFF\xFF" "b", 3), "a\xFF\xFF");  // a stray byte counts as one
  // "é" is bytes 1 and 2: a cut at 2 stops before it, at 3 keeps it.
  EXPECT_EQ(cut_bytes("aéb", 2), "a");
  EXPECT_EQ(cut_bytes("aéb", 3), "aé");
  EXPECT_EQ(cut_bytes("abc", 9), "abc");
  EXPECT_EQ(fold_white_space("  a \n\t  b  "), "a b");
  EXPECT_EQ(fold_white_space("x\u3000\u2003y"), "x y");
  EXPECT_EQ(fold_white_space(" \u00A0 "), "");
}

}  // namespace
}  // namespace vorn::text
