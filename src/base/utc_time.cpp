/*
 * Turns a fixed-form UTC time stamp into seconds since 1970. parse_utc_timestamp checks the length
 * first, since digits and the separator tests read by position without a bounds check. The ranges
 * come next, and only a real date reaches days_from_civil; any failure gives no value.
 */
#include "base/utc_time.hpp"

namespace vorn::time {

namespace {

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int month_length(std::int64_t year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : lengths[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Counts January and February to the year before, so that the leap day ends the year and the
  // month offsets do not depend on it.
  y -= m <= 2;
  // Rounds down for negatives: January of year 0 becomes year -1, which is era -1 with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March as 0, and the formula gives the days before each: April gives (153 +
  // 2) / 5 = 31.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 = 719468, so
  // the result is 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  if (text.size() != 20) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > month_length(*year, *month)) return std::nullopt;
  if (*hour >= 24 || *minute >= 60 || *second > 60) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, unsigned(*month), unsigned(*day));
  return days * 86400 + std::int64_t(*hour) * 3600 + std::int64_t(*minute) * 60 + *second;
}

}  // namespace vorn::time
