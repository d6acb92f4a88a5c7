#pragma once
// git runs whose NUL-separated output is read record by record while git writes it,
// so that the reader can stop git as soon as it has seen enough.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::cli {

// Answers false to stop reading; git is then killed and its exit not looked at.
using RecordReader = std::function<bool(std::string_view record)>;

// git -C folder args... with `env` added, input from the null device, each record of
// standard output (the bytes before a NUL, and a last unterminated one) handed to
// `take`; standard error is read on a thread of its own. Fails with `gitMissing`
// when git is not found, `io` when it cannot start, its pipes are missing, its output
// cannot be read or it cannot be waited for, and `git` (trimmed standard error, exit
// code) when it exits with a failure and the reading was not stopped.
Status read_records(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                    const RecordReader& take);

}  // namespace vorn::git::cli
