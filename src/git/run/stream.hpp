#pragma once
// git runs whose output is read while git writes it, piece by piece or record by
// record, so that the reader can stop git as soon as it has seen enough.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::cli {

// Answers false to stop reading; git is then killed and its exit not looked at.
using RecordReader = std::function<bool(std::string_view record)>;
using ChunkReader = std::function<bool(std::string_view chunk)>;

// git -C folder args... with `env` added; standard input from the null device, or,
// with `input`, a pipe that a thread of its own writes the input to and closes (its
// outcome is not looked at). Standard output goes to `take` as it is read, standard
// error is read on a thread of its own; both threads are joined before the answer.
// Fails with `gitMissing` when git is not found, `io` when it cannot start, its
// pipes are missing ("git stdin unavailable", "git pipes unavailable"), it cannot be
// waited for or its output cannot be read, and `git` (trimmed standard error, exit
// code) when it exits with a failure and the reading was not stopped.
Status read_stream(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                   const std::optional<std::string>& input, const ChunkReader& take);

// read_stream() with each record of standard output (the bytes before a NUL, and a
// last unterminated one) handed to `take`.
Status read_records(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                    const RecordReader& take, const std::optional<std::string>& input = std::nullopt);

}  // namespace vorn::git::cli
