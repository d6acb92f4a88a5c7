/*
 * Holds the path and time helpers, which work on their arguments alone, except for the stamp
 * overload that reads the system clock.
 */
#include "settings/keys.hpp"

#include <cstdint>
#include <cstdio>

#include "base/paths.hpp"
#include "base/text.hpp"

namespace vorn::settings {

std::string normalize_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string backup_stamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  std::int64_t secs = duration_cast<seconds>(when.time_since_epoch()).count();
  // Negative seconds would give a negative remainder and so a malformed time of day.
  if (secs < 0) secs = 0;
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Proleptic Gregorian date from days since 1970-01-01 (civil_from_days).
  std::int64_t z = days + 719468;
  // Years are counted from 1 March, which puts the leap day last; an era is 400 years, or 146097
  // days.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` 0 is March. For 1970-01-01 `doy` is 306 and `mp` 10, giving month 1 of 1969, which the
  // next line moves to 1970.
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lldT%02lld%02lld%02lldZ", (long long)y, (long long)m,
                (long long)d, (long long)(rem / 3600), (long long)(rem % 3600 / 60), (long long)(rem % 60));
  return buf;
}

std::string backup_stamp() { return backup_stamp(std::chrono::system_clock::now()); }

bool is_usable_profile_path(std::string_view path) {
  if (text::trim(path).empty() || text::has_control_char(path)) return false;
  return path.starts_with("~/") || paths::is_absolute_path(path);
}

}  // namespace vorn::settings
