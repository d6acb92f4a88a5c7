/*
 * Runs the commit message check over a table of messages: a NUL anywhere is refused ahead of a
 * blank first line, and messages with neither pass.
 */
#include "git/ops/message.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace std::string_literals;
using vorn::ErrorCode;

TEST(CommitMessageCheck, RefusesNulThenBlankSummary) {
  struct Case {
    std::string message;
    std::optional<ErrorCode> refused;
  };
  // The s suffix keeps what follows an embedded NUL. Without it "\n\0" would shrink to "\n" and
  // expect the wrong error.
  const Case cases[] = {
      {"", ErrorCode::emptySummary},
      {"\nsummary on the second line", ErrorCode::emptySummary},
      {"\r\nbody", ErrorCode::emptySummary},
      {" \t\u00a0\u3000\nbody", ErrorCode::emptySummary},
      {"\0"s, ErrorCode::nulInMessage},
      {"\n\0"s, ErrorCode::nulInMessage},
      {"fine\n\nbody with \0 in it"s, ErrorCode::nulInMessage},
      {"summary\r\n\r\nbody", std::nullopt},
      {"one line", std::nullopt},
      {"  padded  \n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto checked = vorn::git::message::check(c.message);
    if (!c.refused) {
      EXPECT_TRUE(checked) << c.message;
    } else {
      ASSERT_FALSE(checked) << c.message;
      EXPECT_TRUE(checked.error().is(*c.refused)) << c.message;
    }
  }
}
