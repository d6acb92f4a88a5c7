#pragma once
// Reading git's configuration by pattern, for the lookups that only need the
// matching lines (credential helpers, identities, includes).

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::config {

// git [leading...] [-C dir] config --get-regexp pattern, run from the private
// temporary folder with the extra variables and a time limit in seconds. Answers
// git's output as text; a non-zero exit, a time-out or any other failure gives "".
std::string get_regexp(const cli::Args& leading, const std::optional<std::filesystem::path>& dir,
                       const std::string& pattern, const cli::EnvVars& env, int limit_seconds);

// The same lookup with its outcomes apart: git's output on exit 0, nothing on exit 1
// (no setting matches), and an error for a time-out, a start failure or any other
// exit code (the `git` error with that code).
Result<std::optional<std::string>> lookup_regexp(const cli::Args& leading,
                                                 const std::optional<std::filesystem::path>& dir,
                                                 const std::string& pattern, const cli::EnvVars& env,
                                                 int limit_seconds);

}  // namespace vorn::git::config
