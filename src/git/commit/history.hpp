#pragma once
// Running git's history commands that apply a commit (revert, cherry-pick) and
// telling their outcomes apart, cleaning up a failed attempt so nothing stays paused.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"

struct git_repository;

namespace vorn::git::history {

// Runs git with `args` (whose first word is the command, as `leading`'s). Success
// when git finished or stopped on conflicts (the operation stays paused); otherwise
// the attempt is aborted or merge-reset as needed and the answer is `emptyCommit`,
// `hookFailed`, `localChanges` or git's failure.
Status run_op(const std::filesystem::path& folder, const cli::Args& leading, const cli::Args& args);

// `hookFailed` whose detail is the text without its lines that hold the marker,
// trimmed, cleaned of terminal control and cut to size.
CommandError strip_noise_lines(std::string_view text, std::string_view marker);

}  // namespace vorn::git::history
