#pragma once
// What a terminal's child program may be.

#include <string_view>

namespace vorn::terminal {

// True when the path (links followed) names a regular file that this user may
// execute: a binary or a "#!" script with its execute bit. False on any error.
bool is_executable_file(std::string_view path);

}  // namespace vorn::terminal
