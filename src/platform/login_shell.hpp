#pragma once
// The user's login shell, by one rule for every part of the program that needs it:
// $SHELL when it is an absolute path, else the password database's shell when
// absolute, else /bin/sh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::platform {

// The candidates in that order, given the value of SHELL (none when unset). Callers
// that need a runnable program take the first that passes their check.
std::vector<std::string> login_shell_candidates(std::optional<std::string_view> shell_variable);

}  // namespace vorn::platform
