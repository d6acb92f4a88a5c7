#pragma once
// The network failure a failed git run's error output shows.

#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace vorn::git::net {

// The network failure class that git's error output shows (changed or unknown host
// key, blocked single sign-on, failed authentication, unreachable remote), or nothing.
std::optional<CommandError> classify_failure(std::string_view stderr_text);

}  // namespace vorn::git::net
