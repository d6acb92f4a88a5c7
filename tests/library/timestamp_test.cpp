// The library's time texts.

#include <chrono>

#include "library/timestamp.hpp"

namespace vorn::test {
namespace {

using namespace std::chrono;

// Times before 1970 are clamped to the epoch text instead of giving an earlier date. Fractions of
// a second are cut, not rounded: 08:30:05 plus 999 ms stays 08:30:05. The other dates check leap
// years, 2000 included.
TEST(LibraryFile, TimeTexts) {
  struct Case {
    system_clock::time_point time;
    const char* text;
  };
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - seconds(1), "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - days(400), "1970-01-01T00:00:00Z"},
      {sys_days{year(2026) / 1 / 15} + hours(8) + minutes(30) + seconds(5) + milliseconds(999), "2026-01-15T08:30:05Z"},
      {sys_days{year(2024) / 2 / 29} + hours(23) + minutes(59) + seconds(59), "2024-02-29T23:59:59Z"},
      {sys_days{year(2000) / 3 / 1}, "2000-03-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(library::format_timestamp(c.time), c.text);
}

}  // namespace
}  // namespace vorn::test
