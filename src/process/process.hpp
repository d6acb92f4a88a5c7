#pragma once
// Outside programs: the prepared command, the started child with its tree kill, the
// pipe pump, the session whose one wait loop every runner shares, and the
// time-limited run of short helpers.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/io.hpp"
#include "platform/job.hpp"

namespace vorn::process {

enum class Stdio : std::uint8_t { null, pipe };

// A command that has not been started: program, arguments, environment changes,
// working folder and standard streams.
class Command {
 public:
  explicit Command(std::string program) : program_(std::move(program)) {}

  Command& arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
  }
  template <class Range>
  Command& args(const Range& values) {
    for (const auto& v : values) args_.emplace_back(v);
    return *this;
  }
  Command& args(std::initializer_list<std::string_view> values) { return args<std::initializer_list<std::string_view>>(values); }
  // Sets a variable for the child; a later change of the same name wins.
  Command& env(std::string name, std::string value);
  // Keeps a variable of the program's own environment from the child.
  Command& env_remove(std::string name);
  // Empty: the program's own working folder.
  Command& current_dir(std::filesystem::path folder) {
    folder_ = std::move(folder);
    return *this;
  }
  // The child starts from no inherited variable: only those set here (and the mark
  // of the program's job that start() adds to a child that is not detached).
  Command& env_clear() {
    env_.clear();
    clear_env_ = true;
    return *this;
  }
  // A detached child is not the program's once started: ending its Child neither
  // kills nor reaps it, it is never in the program's job, and whoever started it
  // waits for it or leaves it to the system (an editor, a fresh copy of the program).
  Command& detached(bool on = true) {
    detached_ = on;
    return *this;
  }
  // Quitting kills the child's tree too (platform::JobEnd::quit), not only the
  // program's end: a run the quit stops instead of waiting for (network, commit and
  // AI runs).
  Command& quit_stops(bool on = true) {
    quit_stops_ = on;
    return *this;
  }
  // A run that changes the repository or the work tree: when the program is killed it
  // is let finish (within the job keeper's bound) rather than stopped half way, since
  // git makes such a change whole only at its end. Quitting waits for it either way;
  // quit_stops() wins.
  Command& finish_after_program(bool on = true) {
    finish_ = on;
    return *this;
  }
  Command& stdin_io(Stdio s) { in_ = s; return *this; }
  Command& stdout_io(Stdio s) { out_ = s; return *this; }
  Command& stderr_io(Stdio s) { err_ = s; return *this; }

  const std::string& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  const std::filesystem::path& folder() const { return folder_; }
  Stdio stdin_io() const { return in_; }
  Stdio stdout_io() const { return out_; }
  Stdio stderr_io() const { return err_; }
  bool is_detached() const { return detached_; }
  bool is_stopped_by_quit() const { return quit_stops_; }
  bool finishes_after_program() const { return finish_; }
  // The changes in the order they were made; nullopt removes the variable.
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes() const { return env_; }
  // The child's environment: the program's own (none after env_clear()) with the
  // changes applied in order.
  std::vector<std::string> environment() const;

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_;
  std::filesystem::path folder_;
  Stdio in_ = Stdio::null, out_ = Stdio::null, err_ = Stdio::null;
  bool clear_env_ = false;
  bool detached_ = false;
  bool quit_stops_ = false;
  bool finish_ = false;
};

// A started child. Until it has been waited for, ending this object kills the
// child's tree, so no child is ever left behind by an early return; a detached
// command's child is left running. A child that is not detached is in the program's
// job (platform/job.hpp) from its start until its exit is seen, so that it ends with
// the program however the program ends; what it leaves running after a normal exit
// is no longer in it.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t id() const { return pid_; }
  io::UniqueFd& stdin_pipe() { return in_; }
  io::UniqueFd& stdout_pipe() { return out_; }
  io::UniqueFd& stderr_pipe() { return err_; }
  // Readable once the child has exited; empty when the kernel offers no such handle.
  const io::UniqueFd& exit_handle() const { return pidfd_; }

  // The exit code once the child has ended (0-255, or 128 plus the signal that ended
  // it); nothing while it runs. The child stays unreaped until wait() or kill_tree().
  // An ended child's group leaves the job.
  std::expected<std::optional<int>, std::error_code> try_wait();
  // Waits for the child to end, takes its group out of the job and reaps it.
  std::expected<int, std::error_code> wait();
  // Whether the child's group is in the job now.
  bool in_job() const { return job_.joined(); }
  bool reaped() const { return reaped_; }

 private:
  friend std::expected<Child, struct StartFailure> start(const Command& command);
  friend void kill_tree(Child& child);
  Child() = default;
  pid_t pid_ = -1;
  io::UniqueFd pidfd_, in_, out_, err_;
  bool reaped_ = false;
  bool detached_ = false;
  int code_ = 0;
  // Released before the child is reaped: a reaped child's pid may name another
  // process's group.
  platform::JobMembership job_;
};

struct StartFailure {
  // The program was not found on the child's search path.
  bool not_found = false;
  std::error_code error;
};

// Starts the command: the program is looked up on the PATH of the child's own
// environment; the child runs in its own session and process group, which joins the
// program's job unless the command is detached.
std::expected<Child, StartFailure> start(const Command& command);

// Ends a running child and all its descendants (its process group) and reaps it.
// Never fails; does nothing for a child that was already reaped.
void kill_tree(Child& child);

// Moves bytes between the program and a started child's pipes: writes the input,
// reads standard output and standard error as they come, so that no pipe can fill up
// and stall the others. Writing to a child that stopped reading answers an error
// here, never a signal (with `keep_input`, only while the writer blocks SIGPIPE). One
// thread drives it.
class Pump {
 public:
  using Sink = std::function<void(std::string_view chunk)>;
  static constexpr std::size_t chunk_size = 8192;

  // Takes the child's pipes; `input` is written to its standard input, which is then
  // closed (at once when the input is empty), unless `keep_input` keeps it open for
  // more input through offer().
  Pump(Child& child, std::string_view input, Sink on_stdout, Sink on_stderr, bool keep_input = false);
  ~Pump();
  Pump(const Pump&) = delete;
  Pump& operator=(const Pump&) = delete;

  // Waits until a pipe is ready, the child's exit is signalled or the timeout passes
  // (nullopt: no timeout), then handles whatever is ready.
  void step(std::optional<std::chrono::milliseconds> timeout);
  // Standard output and standard error have both reached their end.
  bool outputs_done() const { return !out_ && !err_; }
  // All input was written and the pipe closed, or writing stopped on an error.
  bool input_done() const { return !in_; }
  bool input_complete() const { return written_ == input_.size(); }
  const std::error_code& write_error() const { return write_error_; }
  // The child's exit has been signalled (only where the exit handle exists).
  bool exit_signalled() const { return exit_signalled_; }
  bool has_exit_handle() const { return exit_fd_ >= 0; }
  // Stops writing and closes the input side.
  void close_input() { in_.reset(); }
  // Input still to write (and a pipe to write it to).
  bool input_pending() const { return in_ && written_ < input_.size(); }
  // Standard output has reached its end.
  bool stdout_done() const { return !out_; }
  // Input written after what came before, on a pump that keeps its input open; the
  // text must stay alive until it has been written.
  void offer(std::string_view more);
  // Where the outputs go from now on.
  void set_sinks(Sink on_stdout, Sink on_stderr);

 private:
  void read_from(io::UniqueFd& fd, const Sink& sink);
  void write_some();
  io::UniqueFd in_, out_, err_;
  int exit_fd_ = -1;
  bool exit_signalled_ = false;
  std::string_view input_;
  std::size_t written_ = 0;
  std::error_code write_error_;
  Sink on_stdout_, on_stderr_;
  bool keep_input_ = false;
  bool sigpipe_blocked_ = false;
  bool sigpipe_was_pending_ = false;
};

// ---- the session: one started child driven to its end ----

// A chunk of the child's output and when it arrived, counted from the start.
using OutputSink = std::function<void(std::string_view chunk, std::chrono::milliseconds at)>;

// What a session's child reads and where its output goes.
struct SessionIo {
  // Written to standard input, which is then closed; none: the null device. The text
  // must stay alive until wait() has answered.
  std::optional<std::string_view> input;
  // Each output goes to its sink as it comes; no sink: that output is the null device.
  OutputSink on_stdout;
  OutputSink on_stderr;
  // The answer when the program is not found; none: `io` with the system's text.
  std::optional<CommandError> missing_program;
  // The child takes its input line by line through exchange(): standard input stays
  // open and standard output is a pipe the exchanges read. `input` must be none.
  bool line_input = false;
};

// What the pass hook learns on each pass of the wait loop.
struct Pass {
  // Since the start (of the exchange, or of wait() after exchanges).
  std::chrono::milliseconds elapsed{0};
  // Some output has arrived on either pipe.
  bool output_seen = false;
};

// Which output restarts the stall clock.
enum class StallClock : std::uint8_t {
  any_output,    // a chunk on either pipe
  error_output,  // only a chunk on standard error (a tool that reports progress there)
};

// How wait() drives a child to its end. Every limit is optional; a run that breaks
// one ends with its error and its whole tree killed.
struct WaitPolicy {
  // `timedOut` once this long has passed since the start.
  std::optional<std::chrono::milliseconds> time_limit;
  // `cancelled` once the flag is set (by another thread). Must outlive wait().
  const std::atomic<bool>* cancel = nullptr;
  // `cancelled` too, but looked at after every move of the pipes' bytes rather than
  // on the passes: for a reader (an output sink) that has seen enough. Must outlive
  // wait().
  const std::atomic<bool>* stop = nullptr;
  // `timedOut` after this long without output, counted from the last chunk (or the
  // start).
  std::optional<std::chrono::milliseconds> stall_limit;
  StallClock stall_clock = StallClock::any_output;
  // Called on every pass while the child runs. Answers true while the child is busy
  // without output (an open prompt, a running hook): that holds the stall clock.
  std::function<bool(const Pass& pass)> on_pass;
  // How often the loop passes: it looks at the child's exit, the hook, the flag and
  // the limits. The child's exit also wakes it at once.
  std::chrono::milliseconds pass_every{50};
  // For a child that never means to open a FIFO: once it has waited this long to open
  // one (platform/fifo_wait.hpp), it is ended with `io` "<path>: not a regular file",
  // instead of waiting for an other end that never comes. Looked at from this long
  // after the start on.
  std::optional<std::chrono::milliseconds> fifo_open_limit;
  // Called once with the exit code when the child has exited, before the drain. An
  // error ends the run with it.
  std::function<Status(int code)> on_exit;
  // How long output is still read after the exit: what arrives within it belongs to
  // the answer, and a process the child left holding a pipe cannot hold up the
  // answer. None: until both outputs end, however long that takes.
  std::optional<std::chrono::milliseconds> drain = std::chrono::milliseconds(250);
};

// How a session's child ended.
struct Ended {
  int code = 0;
  // The input was written whole; when not, write_error tells why (empty when the
  // child simply exited before it took everything).
  bool input_complete = true;
  std::error_code write_error;
};

// A started child with its pipes, before and while one loop drives it: the one way
// the program waits for an outside program.
class Session {
 public:
  // Starts the command with standard streams as the io asks; the time limits count
  // from here.
  static Result<Session> start(Command command, SessionIo io);

  pid_t id() const { return child_.id(); }

  // Moves the pipes' bytes and passes as the policy says until the child exits, then
  // drains the outputs and reaps the child. Answers the exit code, or the error that
  // ended the run early (then the child's tree has been killed): `io` when the child
  // cannot be watched, `cancelled`, `timedOut`, or the exit hook's error. Called once,
  // on one thread. After exchanges the child's input ends at once, standard output
  // that came after the last reply goes to its sink first, and the limits count from
  // the call.
  Result<Ended> wait(const WaitPolicy& policy);

  // For a session with line input: writes `text` (one or more lines) to the child's
  // standard input and reads standard output up to its next newline, the loop passing
  // as wait()'s does with the policy's limits counted from the call. Answers the reply
  // with its newline; without one, what came before standard output ended or the
  // child exited (and the drain after the exit ended), possibly nothing. An exit stays
  // for wait() to reap. Standard error goes to its sink meanwhile. The errors of
  // wait(), which kill the tree; the exit hook is not called.
  Result<std::string> exchange(std::string_view text, const WaitPolicy& policy);

 private:
  Session(Child child, SessionIo io, std::chrono::steady_clock::time_point started)
      : child_(std::move(child)), io_(std::move(io)), started_(started) {}
  Child child_;
  SessionIo io_;
  std::chrono::steady_clock::time_point started_;
  // A line session's pipes between its calls, and standard output read beyond the
  // last reply.
  std::unique_ptr<Pump> lines_;
  std::string unread_;
};

// ---- short helpers ----

// Runs a short helper with a time limit: standard input is a pipe fed with `input`
// when given, else the null device; standard output is collected; standard error goes
// to the null device.
// Answers the output after exit code 0 (what arrived within 250 ms of the exit: a
// process the child left holding the pipe cannot hold up the answer), nothing after
// any other exit code, `timedOut` when the limit passed (the tree is killed first),
// `io` when the child could not be started or watched.
Result<std::optional<std::string>> run(Command command, std::optional<std::string_view> input,
                                       std::chrono::milliseconds limit);
// run() with a limit in whole seconds.
Result<std::optional<std::string>> run(Command command, std::optional<std::string_view> input, int limit_seconds);

// How a run() child ended: its exit code, and its output when the code is 0.
struct Exited {
  int code = 0;
  std::string output;
};
// run() for callers that must tell exit codes apart (such as a configuration lookup
// whose exit 1 means "nothing set"): the same limits and failures, the code kept.
Result<Exited> run_exit(Command command, std::optional<std::string_view> input, int limit_seconds);

}  // namespace vorn::process
