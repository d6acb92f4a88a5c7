#include "process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <tuple>

#include "base/io.hpp"
#include "base/panic.hpp"
#include "platform/fifo_wait.hpp"
#include "platform/spawn.hpp"

namespace vorn::process {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

platform::ChildIo to_platform(Stdio s) { return s == Stdio::pipe ? platform::ChildIo::pipe : platform::ChildIo::null; }

int poll_timeout(std::optional<milliseconds> timeout) {
  if (!timeout) return -1;
  return int(std::max<milliseconds::rep>(0, std::min<milliseconds::rep>(timeout->count(), 1 << 30)));
}

// A write to a pipe whose reader is gone raises SIGPIPE on the writing thread; with
// the signal blocked the write answers EPIPE instead, whatever the program's
// disposition of the signal. Answers whether it was blocked, and whether a SIGPIPE
// was pending before.
std::pair<bool, bool> block_sigpipe() {
  sigset_t pipe_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  return {::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr) == 0, was_pending};
}

// Takes a SIGPIPE the blocked writes raised, then unblocks the signal.
void unblock_sigpipe(bool was_pending) {
  sigset_t pipe_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  if (!was_pending && sigismember(&pending, SIGPIPE)) {
    timespec zero{};
    while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {}
  }
  ::pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);
}

// SIGPIPE blocked on this thread while it lives.
class SigpipeBlock {
 public:
  SigpipeBlock() { std::tie(blocked_, was_pending_) = block_sigpipe(); }
  ~SigpipeBlock() {
    if (blocked_) unblock_sigpipe(was_pending_);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  bool blocked_ = false;
  bool was_pending_ = false;
};

}  // namespace

// ---- Command ----

Command& Command::env(std::string name, std::string value) {
  env_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_.emplace_back(std::move(name), std::nullopt);
  return *this;
}

std::vector<std::string> Command::environment() const {
  std::vector<std::string> env = clear_env_ ? std::vector<std::string>{} : platform::current_environment();
  for (const auto& [name, value] : env_) {
    std::erase_if(env, [&](const std::string& e) {
      return e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0;
    });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// ---- Child ----

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      reaped_(std::exchange(other.reaped_, true)),
      detached_(other.detached_),
      code_(other.code_),
      job_(std::move(other.job_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (!reaped_ && !detached_) kill_tree(*this);
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
    reaped_ = std::exchange(other.reaped_, true);
    detached_ = other.detached_;
    code_ = other.code_;
    job_ = std::move(other.job_);
  }
  return *this;
}

Child::~Child() {
  if (!reaped_ && !detached_) kill_tree(*this);
}

std::expected<std::optional<int>, std::error_code> Child::try_wait() {
  if (reaped_) return std::optional<int>{code_};
  auto state = platform::peek_exit(pid_);
  // Ended: what it left running survives the program.
  if (state && *state) job_.release();
  return state;
}

std::expected<int, std::error_code> Child::wait() {
  if (reaped_) return code_;
  if (auto ended = platform::await_exit(pid_); !ended) return ended;
  job_.release();
  auto code = platform::reap(pid_);
  if (code) {
    reaped_ = true;
    code_ = *code;
  }
  return code;
}

std::expected<Child, StartFailure> start(const Command& command) {
  platform::SpawnRequest req;
  req.program = command.program();
  req.args = command.arguments();
  req.environment = command.environment();
  // Every process of the run carries its mark, so that the program's end finds those
  // that left the run's group and session.
  const platform::RunMark mark = command.is_detached() ? platform::RunMark{} : platform::next_run_mark();
  platform::set_run_mark(req.environment, mark);
  req.working_folder = command.folder();
  req.in = to_platform(command.stdin_io());
  req.out = to_platform(command.stdout_io());
  req.err = to_platform(command.stderr_io());
  auto spawned = platform::spawn(req);
  if (!spawned) return std::unexpected(StartFailure{spawned.error().not_found, spawned.error().error});
  Child child;
  child.pid_ = spawned->pid;
  child.pidfd_ = std::move(spawned->pidfd);
  child.in_ = std::move(spawned->in);
  child.out_ = std::move(spawned->out);
  child.err_ = std::move(spawned->err);
  child.detached_ = command.is_detached();
  if (!child.detached_)
    child.job_ = platform::JobMembership(child.pid_,
                                         command.is_stopped_by_quit() ? platform::JobEnd::quit
                                         : command.finishes_after_program() ? platform::JobEnd::finish
                                                                      : platform::JobEnd::program,
                                         mark);
  return child;
}

void kill_tree(Child& child) {
  if (child.reaped_ || child.pid_ <= 0) return;
  // The child is not reaped yet, so its id still names its process group.
  platform::kill_group(child.pid_);
  child.job_.release();
  if (auto code = platform::reap(child.pid_)) child.code_ = *code;
  child.reaped_ = true;
}

// ---- Pump ----

Pump::Pump(Child& child, std::string_view input, Sink on_stdout, Sink on_stderr, bool keep_input)
    : in_(std::move(child.stdin_pipe())),
      out_(std::move(child.stdout_pipe())),
      err_(std::move(child.stderr_pipe())),
      exit_fd_(child.exit_handle().get()),
      input_(input),
      on_stdout_(std::move(on_stdout)),
      on_stderr_(std::move(on_stderr)),
      keep_input_(keep_input) {
  if (!in_) return;
  if (input_.empty() && !keep_input_) {
    in_.reset();
    return;
  }
  ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
  // A pump that keeps its input open may outlive this thread's turn: its writer
  // blocks the signal around its own writes.
  if (!keep_input_) std::tie(sigpipe_blocked_, sigpipe_was_pending_) = block_sigpipe();
}

Pump::~Pump() {
  in_.reset();
  if (sigpipe_blocked_) unblock_sigpipe(sigpipe_was_pending_);
}

void Pump::offer(std::string_view more) {
  input_ = more;
  written_ = 0;
}

void Pump::set_sinks(Sink on_stdout, Sink on_stderr) {
  on_stdout_ = std::move(on_stdout);
  on_stderr_ = std::move(on_stderr);
}

void Pump::read_from(io::UniqueFd& fd, const Sink& sink) {
  char buf[chunk_size];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n > 0) {
    if (sink) sink(std::string_view(buf, std::size_t(n)));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  fd.reset();  // end of the pipe, or an error that ends reading it
}

void Pump::write_some() {
  while (written_ < input_.size()) {
    std::size_t len = std::min<std::size_t>(input_.size() - written_, 65536);
    ssize_t n = ::write(in_.get(), input_.data() + written_, len);
    if (n > 0) {
      written_ += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    write_error_ = n < 0 ? io::last_error() : std::make_error_code(std::errc::io_error);
    in_.reset();
    return;
  }
  if (!keep_input_) in_.reset();
}

void Pump::step(std::optional<milliseconds> timeout) {
  pollfd fds[4];
  int n = 0;
  int i_out = -1, i_err = -1, i_in = -1, i_exit = -1;
  if (out_) { i_out = n; fds[n++] = {out_.get(), POLLIN, 0}; }
  if (err_) { i_err = n; fds[n++] = {err_.get(), POLLIN, 0}; }
  if (input_pending()) { i_in = n; fds[n++] = {in_.get(), POLLOUT, 0}; }
  if (exit_fd_ >= 0 && !exit_signalled_) { i_exit = n; fds[n++] = {exit_fd_, POLLIN, 0}; }
  if (n == 0 && !timeout) return;  // nothing left that could ever wake us
  int rc = ::poll(fds, nfds_t(n), poll_timeout(timeout));
  if (rc <= 0) return;  // time is up, or interrupted: the caller's loop goes on
  auto ready = [&](int i) { return i >= 0 && fds[i].revents != 0; };
  if (ready(i_out)) read_from(out_, on_stdout_);
  if (ready(i_err)) read_from(err_, on_stderr_);
  if (ready(i_in)) {
    if (fds[i_in].revents & (POLLERR | POLLHUP)) {
      write_error_ = std::make_error_code(std::errc::broken_pipe);
      in_.reset();
    } else {
      write_some();
    }
  }
  if (ready(i_exit)) exit_signalled_ = true;
}

// ---- Session ----

namespace {

// When output last kept a run alive (counted from the session's start), and whether
// any came.
struct Activity {
  milliseconds last{0};
  bool seen = false;
};

// A pump's sink that notes the output's arrival before it hands the chunk on.
Pump::Sink watched(OutputSink to, bool restarts, Activity& activity, Clock::time_point started) {
  if (!to) return {};
  return [to = std::move(to), restarts, &activity, started](std::string_view chunk) {
    const auto at = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    if (restarts) activity.last = at;
    activity.seen = true;
    to(chunk, at);
  };
}

// The sinks a call set go when it ends, so that none outlives what it writes to.
class SinksSet {
 public:
  SinksSet(Pump& pump, Pump::Sink out, Pump::Sink err) : pump_(pump) { pump_.set_sinks(std::move(out), std::move(err)); }
  ~SinksSet() { pump_.set_sinks({}, {}); }
  SinksSet(const SinksSet&) = delete;
  SinksSet& operator=(const SinksSet&) = delete;

 private:
  Pump& pump_;
};

// The one wait loop: passes as the policy says (the limits counted from `from`) and
// moves the pipes' bytes in between, until the child exits (its code) or `enough`
// holds after a move (none). An error kills the child's tree.
Result<std::optional<int>> drive(Child& child, Pump& pump, const WaitPolicy& policy, Clock::time_point started,
                                 Clock::time_point from, Activity& activity, const std::function<bool()>& enough) {
  auto since_start = [&] { return std::chrono::duration_cast<milliseconds>(Clock::now() - started); };
  auto stop = [&](CommandError error) -> Result<std::optional<int>> {
    kill_tree(child);
    return std::unexpected(std::move(error));
  };
  auto next_pass = from;  // the first pass comes at once
  // When the child was first seen waiting to open the FIFO it still waits on.
  std::optional<std::pair<Clock::time_point, std::string>> fifo_wait;
  auto next_fifo_look = policy.fifo_open_limit ? started + *policy.fifo_open_limit : Clock::time_point::max();
  for (;;) {
    if (policy.stop && policy.stop->load()) return stop(CommandError(ErrorKind::cancelled));
    if (enough && enough()) return std::nullopt;
    auto now = Clock::now();
    if (now >= next_pass || pump.exit_signalled()) {
      auto state = child.try_wait();
      if (!state) return stop(CommandError::from_error_code(state.error()));
      if (*state) return std::optional<int>(**state);
      auto elapsed = std::chrono::duration_cast<milliseconds>(now - from);
      if (policy.on_pass && policy.on_pass(Pass{elapsed, activity.seen})) activity.last = since_start();
      if (policy.cancel && policy.cancel->load()) return stop(CommandError(ErrorKind::cancelled));
      if (policy.stall_limit && since_start() - activity.last >= *policy.stall_limit)
        return stop(CommandError(ErrorKind::timedOut));
      if (policy.time_limit && elapsed >= *policy.time_limit) return stop(CommandError(ErrorKind::timedOut));
      if (now >= next_fifo_look) {
        auto waiting = platform::fifo_being_opened(child.id());
        if (!waiting) {
          fifo_wait.reset();
        } else if (!fifo_wait || fifo_wait->second != *waiting) {
          fifo_wait.emplace(now, *waiting);
        } else if (now - fifo_wait->first >= *policy.fifo_open_limit) {
          const std::string& path = fifo_wait->second;
          return stop(CommandError::io(path.empty() ? std::string("a FIFO where a file was expected")
                                                    : path + ": not a regular file"));
        }
        next_fifo_look = now + *policy.fifo_open_limit / 4;
      }
      next_pass = now + policy.pass_every;
      if (policy.time_limit) next_pass = std::min(next_pass, from + *policy.time_limit);
    }
    // Until the next pass, move the pipes' bytes; the exit handle wakes us early.
    pump.step(std::chrono::ceil<milliseconds>(next_pass - Clock::now()));
  }
}

// After the exit: output still on its way, for as long as the policy drains, or until
// `done` holds (by default, until both outputs end).
void drain(Pump& pump, const WaitPolicy& policy, const std::function<bool()>& done) {
  auto more = [&] { return done ? !done() : !pump.outputs_done(); };
  if (policy.drain) {
    const auto drain_end = Clock::now() + *policy.drain;
    for (auto now = Clock::now(); more() && now < drain_end; now = Clock::now())
      pump.step(std::chrono::ceil<milliseconds>(drain_end - now));
  } else {
    while (more()) pump.step(std::nullopt);
  }
}

}  // namespace

Result<Session> Session::start(Command command, SessionIo io) {
  const bool in = io.input || io.line_input;
  const bool out = io.on_stdout || io.line_input;
  command.stdin_io(in ? Stdio::pipe : Stdio::null)
      .stdout_io(out ? Stdio::pipe : Stdio::null)
      .stderr_io(io.on_stderr ? Stdio::pipe : Stdio::null);
  auto started = process::start(command);
  if (!started) {
    if (started.error().not_found && io.missing_program) return std::unexpected(*io.missing_program);
    return std::unexpected(CommandError::from_error_code(started.error().error));
  }
  Child child = std::move(*started);
  bool pipes = (!in || child.stdin_pipe()) && (!out || child.stdout_pipe()) && (!io.on_stderr || child.stderr_pipe());
  if (!pipes) {
    kill_tree(child);
    return std::unexpected(CommandError::io("child pipes unavailable"));
  }
  const bool lines = io.line_input;
  Session session(std::move(child), std::move(io), Clock::now());
  if (lines) session.lines_ = std::make_unique<Pump>(session.child_, std::string_view{}, Pump::Sink{}, Pump::Sink{}, true);
  return session;
}

Result<Ended> Session::wait(const WaitPolicy& policy) {
  // A line session's limits count from here; another's from its start.
  const auto from = lines_ ? Clock::now() : started_;
  Activity activity{std::chrono::duration_cast<milliseconds>(from - started_)};
  std::optional<Pump> own;
  Pump& pump = lines_ ? *lines_ : own.emplace(child_, io_.input.value_or(std::string_view{}), Pump::Sink{}, Pump::Sink{});
  if (lines_) {
    pump.close_input();
    if (!unread_.empty() && io_.on_stdout) io_.on_stdout(unread_, activity.last);
    unread_.clear();
  }
  SinksSet sinks(pump, watched(io_.on_stdout, policy.stall_clock == StallClock::any_output, activity, started_),
                 watched(io_.on_stderr, true, activity, started_));
  auto exited = drive(child_, pump, policy, started_, from, activity, nullptr);
  if (!exited) return std::unexpected(std::move(exited.error()));
  const int code = **exited;
  if (policy.on_exit)
    if (auto after = policy.on_exit(code); !after) {
      kill_tree(child_);
      return std::unexpected(std::move(after.error()));
    }
  // The writer's part ends with the child; then comes whatever output is still on its way.
  pump.close_input();
  drain(pump, policy, nullptr);
  child_.wait();
  return Ended{code, pump.input_complete(), pump.write_error()};
}

Result<std::string> Session::exchange(std::string_view text, const WaitPolicy& policy) {
  if (!lines_) panic::raise("an exchange with a session that takes no line input");
  const auto from = Clock::now();
  Activity activity{std::chrono::duration_cast<milliseconds>(from - started_)};
  const bool restarts = policy.stall_clock == StallClock::any_output;
  SinksSet sinks(*lines_,
                 [&](std::string_view chunk) {
                   if (restarts) activity.last = std::chrono::duration_cast<milliseconds>(Clock::now() - started_);
                   activity.seen = true;
                   unread_.append(chunk);
                 },
                 watched(io_.on_stderr, true, activity, started_));
  SigpipeBlock block;
  lines_->offer(text);
  auto answered = [&] {
    return !lines_->input_pending() && (unread_.find('\n') != std::string::npos || lines_->stdout_done());
  };
  auto exited = drive(child_, *lines_, policy, started_, from, activity, answered);
  // What the child did not take is no longer offered once this call ends.
  if (lines_->input_pending()) lines_->close_input();
  if (!exited) return std::unexpected(std::move(exited.error()));
  if (*exited)
    drain(*lines_, policy, [&] { return unread_.find('\n') != std::string::npos || lines_->stdout_done(); });
  const std::size_t newline = unread_.find('\n');
  const std::size_t taken = newline == std::string::npos ? unread_.size() : newline + 1;
  std::string reply = unread_.substr(0, taken);
  unread_.erase(0, taken);
  return reply;
}

// ---- run ----

namespace {

Result<Exited> run_limited(Command command, std::optional<std::string_view> input, milliseconds limit) {
  std::string output;
  SessionIo io;
  io.input = input;
  io.on_stdout = [&](std::string_view chunk, milliseconds) { output.append(chunk); };
  auto session = Session::start(std::move(command), std::move(io));
  if (!session) return std::unexpected(std::move(session.error()));
  WaitPolicy policy;
  policy.time_limit = std::max(milliseconds(0), limit);
  auto ended = session->wait(policy);
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (ended->code != 0) output.clear();
  return Exited{ended->code, std::move(output)};
}

}  // namespace

Result<std::optional<std::string>> run(Command command, std::optional<std::string_view> input, milliseconds limit) {
  auto exited = run_limited(std::move(command), input, limit);
  if (!exited) return std::unexpected(std::move(exited.error()));
  if (exited->code != 0) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(exited->output)};
}

Result<std::optional<std::string>> run(Command command, std::optional<std::string_view> input, int limit_seconds) {
  return run(std::move(command), input, std::chrono::seconds(limit_seconds));
}

Result<Exited> run_exit(Command command, std::optional<std::string_view> input, int limit_seconds) {
  return run_limited(std::move(command), input, std::chrono::seconds(limit_seconds));
}

}  // namespace vorn::process
