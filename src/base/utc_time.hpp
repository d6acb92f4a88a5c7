#pragma once
// UTC time stamps of the form YYYY-MM-DDTHH:MM:SSZ, as GitHub and git's trace write them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::time {

// Seconds since 1970-01-01T00:00:00Z (negative before it), or none when the text is not
// exactly 20 characters of that form with a real calendar date. A leap second (:60) is
// accepted and counts as the next second.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

}  // namespace vorn::time
