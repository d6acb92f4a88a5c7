#pragma once
// The one way git runs: the base command every git child starts from, the small
// family of runners that turn a finished run into its output or a CommandError, and
// git's version.

#include <atomic>
#include <chrono>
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
// The git a child would start: "git" found on the child's search path (the program's
// own PATH without a source); none when no entry holds one.
std::optional<std::filesystem::path> git_program();

// The base command: "git" found on the child's search path, the seven repository-
// location variables removed, GIT_TERMINAL_PROMPT=0, GIT_EDITOR=true, LC_ALL=C, and
// PATH when the search-path source gives one. The working folder is inherited;
// runners name the repository with "-C". Standard streams are the null device.
process::Command command();

// Whether a run of git with these arguments may change the repository or the work tree:
// every subcommand but the ones that only read. A killed program lets such a run finish
// (Command::finish_after_program), since git makes a change whole only at its end, and
// ends a read at once with everything else it started.
bool changes_repository(const Args& args);

// The error of an exit the request does not accept.
using FailureReader = CommandError (*)(const GitOutput& output);

// Which exits answer git's output.
struct Accepted {
  // Besides 0. Such an exit with empty standard output while standard error holds
  // more than white space is still a failure: git printed why it could not answer.
  std::vector<std::int32_t> codes{};
  // Every exit answers, for callers that read a failure themselves.
  bool any = false;
};

// The limits of one run; a run that breaks one ends with its error and its whole
// tree killed.
struct Limits {
  // `timedOut` once this long has passed since the start.
  std::optional<std::chrono::milliseconds> time{};
  // `cancelled` once set (by another thread). Must outlive the run.
  const std::atomic<bool>* cancel = nullptr;
};

// One git run, all of it: git -C folder args... with the base command's environment
// and `env` after it.
struct Request {
  // Named with "-C"; empty: no "-C", and the working folder is the program's own.
  std::filesystem::path folder{};
  Args args{};
  EnvVars env{};
  // Written to standard input, which is then closed; none: the null device.
  std::optional<std::string> input{};
  // Paths git must take literally: "--literal-pathspecs" goes first, and
  // "--pathspec-from-file=- --pathspec-file-nul" last, with every path and a NUL on
  // standard input (after `input`), all in one run, so that no name is ever read as
  // an option or a pattern. An empty list is refused with `noPaths` and git does not
  // run.
  std::optional<std::vector<std::string>> pathspecs{};
  Accepted accepted{};
  // The error of any other exit; none: failure_error().
  FailureReader failure = nullptr;
  // Standard output answered as text: UTF-8 with invalid sequences replaced.
  bool text = false;
  // What ends a record of a streamed output; none: each piece is handed on as it is
  // read.
  std::optional<char> record_end = '\0';
  Limits limits{};
  // Each chunk of an output as it arrives (and when, since the start), beside what
  // the verb does with it.
  process::OutputSink on_stdout{};
  process::OutputSink on_stderr{};
};

// Nothing when git may read the user's configuration files as a run with `env` names
// them; else `io` naming the first that is no regular file (a FIFO would hold git, and
// its caller, for ever). Every run below checks first.
Status config_readable(const EnvVars& env = {});

// Runs the request to its end with both outputs collected, the output read to its
// end however long something git started holds it. Answers the output of an accepted
// exit, else the request's failure of it. Other errors: `noPaths`, `gitMissing`,
// `io` when git cannot start or be watched, or its input could not be written
// although it exited with 0, and the limits' errors.
Result<GitOutput> collect(const Request& request);

// Only whether a collected run succeeded, for callers that do not read its output.
inline Status succeeded(const Result<GitOutput>& ran) {
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Answers false to stop reading; git is then killed and its exit not looked at.
using RecordReader = std::function<bool(std::string_view record)>;

// Runs the request with each record of standard output (the bytes before its
// `record_end`, and a last unterminated one once git has exited well) handed to `take`
// as git writes it; standard error is collected for a failure. The errors of
// collect(); a failed exit is an error only when the reading was not stopped.
Status stream(const Request& request, const RecordReader& take);

// What a repository another user owns answers: git and the Git library refuse it.
CommandError another_users_repository();

// `git` with the trimmed error output and the exit code.
CommandError git_failure(const GitOutput& output);

// git's refusal of a repository another user owns, else git_failure().
CommandError exit_failure(const GitOutput& output);

// The error for a failed run: `repoBusy` when a line of git's own error output (not a
// "remote:" line) says a lock file exists, another_users_repository() when git calls
// the repository's ownership dubious, else `git` with the trimmed error output.
CommandError failure_error(const GitOutput& output);

// Whether git's error output says that local changes (tracked or untracked) stand in
// the way of a command that rewrites the work tree.
bool mentions_local_changes(std::string_view text);

// The failure of a command that changes the work tree: `localChanges` (without git's
// text) when git says local changes are in the way, else failure_error().
CommandError worktree_failure(const GitOutput& output);

// The version text after "git version ", or nothing when git cannot tell.
std::optional<std::string> version();
// version() run once per process: the start-up log line and the features that
// depend on git's version share one git run (until current_version() looks again).
// With a file to remember it in, a git executable seen before is not run again.
std::optional<std::string> process_version();
// For the application's information, which must see a git installed or removed while
// the program runs: the first call answers process_version() (which the start has
// usually found already), every later one looks git up again on the search path, and
// what it finds becomes process_version().
std::optional<std::string> current_version();
// The file that keeps git's version for later runs (none: every process asks git).
void remember_version_in(const std::filesystem::path& file);
// version(), or the remembered version of the same git executable, which the file
// keeps for a compiled git found on the children's search path.
std::optional<std::string> remembered_version();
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
