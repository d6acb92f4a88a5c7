#pragma once
// Network git runs: git with the network environment, registered so that the user can
// cancel them and quitting stops them, stopped when git stays silent too long, never
// outliving the program, with git's prompts routed to the user interface.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/run/net_ops.hpp"
#include "process/process.hpp"

namespace vorn::git::net_run {

// One run's link to the credential bridge: git's prompts go to the user interface
// while it lives. Made by the bridge; the run calls it while it waits and drops it on
// every way out, which unregisters it and withdraws a wait notice that is still out.
class AskpassSession {
 public:
  virtual ~AskpassSession() = default;
  // The variables that route git's and ssh's prompts to the bridge, in order.
  virtual cli::EnvVars variables() const = 0;
  // A prompt of this run is waiting for the user.
  virtual bool is_pending() const = 0;
  // Announces (true) or withdraws (false) that git seems to wait for something;
  // called once for each change.
  virtual void announce_wait(bool waiting) = 0;
  // git has exited (not cancelled); success is exit code 0.
  virtual void finished(bool success) = 0;
};

// Registers a run with the bridge for its prompts; answers nothing when prompts cannot
// reach the user (no listener, no target).
using AskpassRegistrar = std::function<std::unique_ptr<AskpassSession>(const CancelFlag& cancel)>;

// Following git's hooks while a run lasts, through git's trace2 event output.
class HookTrace {
 public:
  virtual ~HookTrace() = default;
  // The file git appends its trace events to.
  virtual std::filesystem::path trace_file() const = 0;
  // Whether standard output chunks are recorded too (standard error always is).
  virtual bool wants_stdout() const = 0;
  // A chunk of git's output and the time it arrived, since the start of the run.
  virtual void record(bool from_stderr, std::string_view chunk, std::chrono::milliseconds at) = 0;
  // One pass of the wait loop: take the events git appended since the last pass.
  virtual void poll() = 0;
  // A hook has started and not yet exited (a silent hook is not a stall).
  virtual bool hook_open() const = 0;
  // The run is over: read the rest and close what is still open.
  virtual void finish() = 0;
};

using ProgressObserver = std::function<void(std::string_view chunk)>;

struct NetRunRequest {
  std::shared_ptr<HookTrace> hook_trace;
  // Written to git's standard input, which is then closed; none: the null device.
  std::optional<std::string> input;
  // The longest time without output (or an open prompt or hook) before the run stops.
  std::optional<std::chrono::milliseconds> stall_limit;
  // The bridge's registration for this run's prompts; empty: prompts cannot be shown.
  AskpassRegistrar askpass;
  std::filesystem::path folder;
  cli::Args args;
  cli::EnvVars env;
  // Called with every chunk of git's standard error, in order.
  ProgressObserver progress;
  // Run non-interactively: no prompt may reach the user.
  bool no_prompts = false;
  // How long a silent run waits before it announces that git seems to wait.
  std::chrono::milliseconds wait_notice_delay{4000};
};

struct NetRunOutput {
  std::string out;
  std::string err;
  std::int32_t status = 0;
};

// What spawn_and_wait needs besides the command and the cancel flag.
struct RunSetup {
  std::optional<std::chrono::milliseconds> stall_limit;
  process::StallClock stall_clock = process::StallClock::any_output;
  ProgressObserver progress;
  std::shared_ptr<HookTrace> hook_trace;
  std::optional<std::string> input;
  std::unique_ptr<AskpassSession> askpass;
  // The answer when the program is not found.
  CommandError missing_program{ErrorKind::gitMissing};
  // How long a silent run waits before it announces that git seems to wait.
  std::chrono::milliseconds wait_notice_delay{4000};
};

// Registers under the key (no tag), runs, ends the registration.
Result<NetRunOutput> run_registered(NetOps& ops, OpKey key, NetRunRequest request);
// Builds the network environment and command and runs it under the registration.
Result<NetRunOutput> run(const NetRegistration& registration, NetRunRequest request);
// The same as run(); callers that follow hooks read the hook runs from their tracer.
Result<NetRunOutput> command(const NetRegistration& registration, NetRunRequest request);
// spawn_and_wait() timed, with the "network op finished" debug line.
Result<NetRunOutput> run_logged(OpKey::Variant variant, const CancelFlag& cancel, process::Command cmd,
                                RunSetup setup);
// Starts the command and waits for it, passing every 50 ms to honour the cancel flag
// and the stall limit. The child's process group belongs to the program's job while it
// runs; any exit answers the output, errors are start failures, cancellation and
// time-outs. A flag set before the start means nothing is started.
Result<NetRunOutput> spawn_and_wait(const CancelFlag& cancel, process::Command cmd, RunSetup setup);

}  // namespace vorn::git::net_run
