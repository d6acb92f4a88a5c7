#pragma once
// The library's time texts.

#include <string>

#include "library/mod.hpp"

namespace vorn::library {

// YYYY-MM-DDTHH:MM:SSZ, UTC, seconds truncated; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string format_timestamp(Clock::time_point time);

}  // namespace vorn::library
