// The check of a name or e-mail before it becomes a commit's author.

#include <gtest/gtest.h>

#include <string>

#include "git/identity/identity.hpp"

namespace vorn::git::identity {
namespace {

TEST(CheckIdentText, Table) {
  std::string e128, e129;
  // U+00E9 takes two bytes in UTF-8, so e128 is 256 bytes long and still passes a limit of 128:
  // the limit counts characters, and e129 is one over it.
  for (int i = 0; i < 128; ++i) e128 += "\u00e9";
  e129 = e128 + "\u00e9";
  // Blanks at the ends, U+3000 included, are trimmed off. Angle brackets and control characters
  // are refused, not removed, because a commit's author line uses the brackets to mark off the
  // e-mail.
  const std::vector<std::tuple<std::string, std::size_t, std::optional<std::string>>> cases{
      {"Ann", 128, "Ann"},
      {"  Ann Lee \u3000", 128, "Ann Lee"},
      {e128, 128, e128},
      {e129, 128, std::nullopt},
      {"", 128, std::nullopt},
      {" \t ", 128, std::nullopt},
      {"A<b", 128, std::nullopt},
      {"A>b", 128, std::nullopt},
      {"A\nb", 128, std::nullopt},
      {"A\x7f", 128, std::nullopt},
      {"A\u0085b", 128, std::nullopt},
      {"abc", 2, std::nullopt},
      {"ab", 2, "ab"},
  };
  for (const auto& [in, max, out] : cases) {
    auto checked = check_ident_text(in, max);
    if (out) {
      ASSERT_TRUE(checked) << in;
      EXPECT_EQ(*checked, *out);
    } else {
      ASSERT_FALSE(checked) << in;
      EXPECT_TRUE(checked.error().is(ErrorCode::identityInvalid)) << in;
    }
  }
}

}  // namespace
}  // namespace vorn::git::identity
