/*
 * Runs the parser over a table of texts, each paired with the Unix seconds it must give or with
 * nullopt where the text must be refused.
 */
#include "base/utc_time.hpp"

#include <gtest/gtest.h>

#include <optional>

using vorn::time::parse_utc_timestamp;

TEST(UtcTimestamp, ReadsExactlyTheTwentyCharacterForm) {
  struct Case {
    const char* text;
    // Times before 1970 are valid and negative, so -1 is a real result and a refusal needs
    // nullopt.
    std::optional<std::int64_t> seconds;
  };
  // Second 60 counts on into the next minute: 10:20:30 is 1714558830, so 10:20:60 is 1714558860,
  // the same as 10:21:00. Second 61 is refused.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-05-01T10:20:30Z", 1714558830},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2000-02-29T12:00:00Z", 951825600},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-05-01T10:20:60Z", 1714558860},  // a leap second is accepted
      {"2024-02-30T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},  // divisible by 100, not by 400
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10:60:00Z", std::nullopt},
      {"2024-05-01T10:20:61Z", std::nullopt},
      {"2024-05-01T10:20:30", std::nullopt},
      {"2024-05-01T10:20:30+00", std::nullopt},
      {"2024-05-01 10:20:30Z", std::nullopt},
      {"2024-05-01T10:20:3aZ", std::nullopt},
      {"+024-05-01T10:20:30Z", std::nullopt},
      {"2024-05-01T10:20:30.5Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_timestamp(c.text), c.seconds) << c.text;
}
