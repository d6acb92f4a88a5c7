/*
 * Formats times at a fixed width, so for four-digit years comparing two texts orders the times.
 */
#include "library/timestamp.hpp"

#include <cstdio>

namespace vorn::library {

std::string format_timestamp(Clock::time_point time) {
  using namespace std::chrono;
  auto secs = floor<seconds>(time);
  if (secs.time_since_epoch().count() < 0) secs = sys_seconds{};
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  // The rest after whole days: 90061 seconds leave 3661, which gives 01:01:01.
  hh_mm_ss hms{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                int(hms.seconds().count()));
  return buf;
}

}  // namespace vorn::library
