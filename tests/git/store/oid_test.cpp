/*
 * Checks that parse_sha turns forty lower-case hex digits into bytes that print back as the same
 * text, and refuses other text with malformedSha.
 */
#include "git/store/oid.hpp"

#include <gtest/gtest.h>

namespace {

using vorn::git::parse_sha;

TEST(ParseSha, TakesExactlyFortyLowerCaseHexDigits) {
  const std::string good = "0123456789abcdef0123456789abcdef01234567";
  auto id = parse_sha(good);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->hex(), good);
  EXPECT_EQ(id->bytes[0], 0x01);
  EXPECT_EQ(id->bytes[19], 0x67);

  // Each text breaks the form once: upper case, a trailing line feed, 39 digits, 41, none, a
  // letter past f, a leading space.
  const std::string bad[] = {
      "0123456789ABCDEF0123456789abcdef01234567", good + "\n", good.substr(0, 39), good + "0", "",
      "g123456789abcdef0123456789abcdef01234567", " 123456789abcdef0123456789abcdef01234567",
  };
  for (const auto& text : bad) {
    auto refused = parse_sha(text);
    ASSERT_FALSE(refused) << text;
    EXPECT_TRUE(refused.error().is(vorn::ErrorCode::malformedSha));
  }
}

}  // namespace
