#pragma once
// The one check of a commit message before it reaches git.

#include <string_view>

#include "base/error.hpp"

namespace vorn::git::message {

// Refuses `nulInMessage` for a NUL byte anywhere (tested first), `emptySummary` when
// the first line (before the first line feed, a carriage return before it dropped) is
// empty once Unicode white space is trimmed. Later lines are not looked at; the
// message is never changed.
Status check(std::string_view message);

}  // namespace vorn::git::message
