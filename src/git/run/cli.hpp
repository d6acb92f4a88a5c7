#pragma once
// The one way git runs: the base command every git child starts from, the small
// family of runners that turn a finished run into its output or a CommandError, and
// git's version.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "process/process.hpp"

namespace vorn::git::cli {

// Extra variables for a child, set in order after the base ones.
using EnvVars = std::vector<std::pair<std::string, std::string>>;
using Args = std::vector<std::string>;

// Everything a started git run produced, also for a failed exit.
struct GitOutput {
  std::int32_t status = 0;
  std::string out;
  std::string err;
};

// The search path a git child gets, or nothing to keep the program's own. Until the
// login-path state exists the program's own PATH is used; set-up installs the source.
using SearchPathSource = std::function<std::optional<std::string>()>;
void set_search_path_source(SearchPathSource source);
// What the installed source gives (the login shell's PATH), or nothing.
std::optional<std::string> search_path();

// The base command: "git" found on the child's search path, the seven repository-
// location variables removed, GIT_TERMINAL_PROMPT=0, GIT_EDITOR=true, LC_ALL=C, and
// PATH when the search-path source gives one. The working folder is inherited;
// runners name the repository with "-C". Standard streams are the null device.
process::Command command();

// git -C folder args..., standard input empty, both outputs captured. Answers standard
// output on exit 0, or on the accepted exit code unless standard output is empty while
// standard error holds more than white space; else the `git` error.
Result<std::string> run(const std::filesystem::path& folder, const Args& args, const EnvVars& env = {},
                        std::optional<std::int32_t> accepted = std::nullopt);

// Runs a command built from command(); standard output as text on exit 0, else `git`.
Result<std::string> capture(process::Command cmd);

// capture() of git -C folder args...
Result<std::string> output(const std::filesystem::path& folder, const Args& args);

// git -C folder args... with `input` on standard input (then closed), both outputs
// captured. Any exit answers the GitOutput; errors are start failures, a failed wait,
// and input that could not be written although git exited with 0.
Result<GitOutput> run_with_stdin(const std::filesystem::path& folder, const Args& args, const EnvVars& env,
                                 std::string_view input);

// run_with_stdin() without extra variables: standard output as text on exit 0, else
// failure_error() of the output.
Result<std::string> run_text(const std::filesystem::path& folder, const Args& args, std::string_view input);

// git -C folder --literal-pathspecs args... --pathspec-from-file=- --pathspec-file-nul
// with every path and a NUL on standard input, all in one run, so that no name is ever
// read as an option or a pattern. An empty list is refused with `noPaths` and git
// does not run; a failed exit is failure_error() of its output.
Status run_with_pathspecs(const std::filesystem::path& folder, const Args& args,
                          const std::vector<std::string>& paths);
// The same run, answering git's whole output whatever its exit, for callers that
// read a failure themselves.
Result<GitOutput> run_with_pathspecs_output(const std::filesystem::path& folder, const Args& args,
                                            const std::vector<std::string>& paths);

// What a repository another user owns answers: git and the Git library refuse it.
CommandError another_users_repository();

// The error for a failed run: `repoBusy` when a line of git's own error output (not a
// "remote:" line) says a lock file exists, another_users_repository() when git calls
// the repository's ownership dubious, else `git` with the trimmed error output.
CommandError failure_error(const GitOutput& output);

// Whether git's error output says that local changes (tracked or untracked) stand in
// the way of a command that rewrites the work tree.
bool mentions_local_changes(std::string_view text);

// git -C folder args... for a command that changes the work tree, with empty input:
// `localChanges` (without git's text) when git says local changes are in the way,
// else failure_error() of a failed run. The output is ignored.
Status run_worktree_op(const std::filesystem::path& folder, const Args& args);

// The version text after "git version ", or nothing when git cannot tell.
std::optional<std::string> version();
// version() run once per process: the start-up log line, the application's
// information and the features that depend on git's version share one git run.
std::optional<std::string> process_version();
// Parses the output of "git --version".
std::optional<std::string> parse_version(std::string_view output);
// Keeps ASCII letters and digits, space, "(", ")", "-" and ".".
std::string clean_version_text(std::string_view text);
// Writes the start-up line "git <version>" (or "git unknown").
void log_version();

// git with args, working folder the private temporary folder (never a repository),
// through process::run with a 15-second limit.
Result<std::optional<std::string>> run_quick(const Args& args, std::optional<std::string_view> input = std::nullopt);

// Text of git's bytes: UTF-8 with invalid sequences replaced.
std::string to_text(std::string_view bytes);

}  // namespace vorn::git::cli
