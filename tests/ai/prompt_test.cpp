/*
 * Runs check_prompt over a table of prompts and compares each result with the refusal code
 * expected, or with acceptance where the row has none.
 */
#include <gtest/gtest.h>

#include "ai/prompt.hpp"

namespace vorn::ai {
namespace {

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(PromptCheck, RefusalsInOrder) {
  struct Case {
    std::string prompt;
    std::optional<ErrorCode> refusal;
  };
  // The limit counts characters, not bytes, so 4,000 emoji pass and 4,001 letters do not. The last
  // row meets two reasons at once, a leading dash and too great a length, and pins that the length
  // is reported first.
  const Case cases[] = {
      {"explain the last commit", std::nullopt},
      {repeat("a", 4000), std::nullopt},
      {repeat("\xF0\x9F\x98\x80", 4000), std::nullopt},  // 4,000 emoji, 16,000 bytes
      {repeat("a", 4001), ErrorCode::promptTooLong},
      {"", ErrorCode::promptEmpty},
      {"  ", ErrorCode::promptEmpty},
      {"\n\u3000", ErrorCode::promptEmpty},
      {"two\nlines", ErrorCode::promptControlChar},
      {"tab\there", ErrorCode::promptControlChar},
      {"-x", ErrorCode::promptLeadingDash},
      {" -x", std::nullopt},
      {"-" + repeat("a", 4001), ErrorCode::promptTooLong},
  };
  for (const Case& c : cases) {
    auto checked = check_prompt(c.prompt);
    if (!c.refusal) {
      EXPECT_TRUE(checked) << c.prompt.substr(0, 20);
    } else {
      ASSERT_FALSE(checked) << c.prompt.substr(0, 20);
      EXPECT_TRUE(checked.error().is(*c.refusal)) << c.prompt.substr(0, 20);
    }
  }
}

}  // namespace
}  // namespace vorn::ai
