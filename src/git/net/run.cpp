/*
 * Runs one git network command as a child process and returns its output. A request passes through
 * run_registered, run and command, which builds the command line and environment, then run_logged,
 * which times it, to spawn_and_wait, which owns the process. There a loop moves pipe data and,
 * about every 50 ms, checks for exit, open hooks, prompts, cancellation and silence. The
 * registration's cancel flag is shared with the prompt session, so a cancel from either side ends
 * the run.
 */
#include "git/net/run.hpp"

#include <algorithm>

#include "logging.hpp"
#include "platform/job.hpp"

namespace vorn::git::net {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

Result<NetRunOutput> run_registered(NetOps& ops, OpKey key, NetRunRequest request) {
  auto registration = ops.begin(std::move(key));
  if (!registration) return std::unexpected(registration.error());
  return run(*registration, std::move(request));
}

Result<NetRunOutput> run(const NetRegistration& registration, NetRunRequest request) {
  return command(registration, std::move(request));
}

Result<NetRunOutput> command(const NetRegistration& registration, NetRunRequest request) {
  // Prompts: none at all, through the bridge, or simply not shown.
  cli::EnvVars askpass_env;
  std::unique_ptr<AskpassSession> session;
  // no_prompts wins: with it set, the request's askpass is not called.
  if (request.no_prompts) {
    askpass_env = {{"GCM_INTERACTIVE", "never"}, {"SSH_ASKPASS_REQUIRE", "never"}, {"GIT_ASKPASS", ""}};
  } else if (request.askpass) {
    session = request.askpass(registration.cancel_flag());
    if (session) askpass_env = session->variables();
  }

  process::Command cmd = cli::command();
  cmd.arg("-C").arg(request.folder.string()).args(request.args);
  for (const auto& [name, value] : request.env) cmd.env(name, value);
  for (const auto& [name, value] : askpass_env) cmd.env(name, value);
  if (request.hook_trace) {
    // The path must be read here, because the trace is moved into the set-up below.
    cmd.env("GIT_TRACE2_EVENT", request.hook_trace->trace_file().string());
    cmd.env("GIT_TRACE2_EVENT_BRIEF", "false");
  }

  RunSetup setup;
  setup.stall_limit = request.stall_limit;
  setup.progress = std::move(request.progress);
  setup.hook_trace = std::move(request.hook_trace);
  setup.input = std::move(request.input);
  setup.askpass = std::move(session);
  setup.wait_notice_delay = request.wait_notice_delay;
  return run_logged(registration.key().variant(), registration.cancel_flag(), std::move(cmd), std::move(setup));
}

Result<NetRunOutput> run_logged(OpKey::Variant variant, const CancelFlag& cancel, process::Command cmd,
                                RunSetup setup) {
  const auto start = Clock::now();
  auto result = spawn_and_wait(cancel, std::move(cmd), std::move(setup));
  if (logging::detailed_logs.load(std::memory_order_relaxed)) {
    auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    auto outcome = result ? logging::LogField::text_of("ok") : logging::LogField::kind(result.error());
    // Logs the kind of operation, the outcome and the time, but neither the command line nor git's
    // output.
    logging::debug(logging::modules::git_net, "network op finished",
                   {logging::LogField::text_of(OpKey::variant_name(variant)), outcome, logging::LogField::millis(std::uint64_t(std::max<long long>(0, elapsed)))});
  }
  return result;
}

Result<NetRunOutput> spawn_and_wait(const CancelFlag& cancel, process::Command cmd, RunSetup setup) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  // Dropping the set-up on the way out drops the askpass session with it.
  if (cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));

  cmd.stdin_io(setup.input ? process::Stdio::pipe : process::Stdio::null)
      .stdout_io(process::Stdio::pipe)
      .stderr_io(process::Stdio::pipe);
  auto started = process::start(cmd);
  if (!started) {
    if (started.error().not_found) return std::unexpected(setup.missing_program);
    return std::unexpected(CommandError::io(started.error().error.message()));
  }
  process::Child child = std::move(*started);
  // The group is in the job from here on: quitting or a crash kills it.
  platform::JobMembership job(child.id());
  if (!child.stdout_pipe() || !child.stderr_pipe()) {
    process::kill_tree(child);
    return std::unexpected(CommandError::io("child pipes unavailable"));
  }

  HookTrace* trace = setup.hook_trace.get();
  AskpassSession* session = setup.askpass.get();
  const auto start = Clock::now();
  auto since_start = [&] { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); };
  // Milliseconds since the start, so a run that has shown nothing yet is silent from its start.
  std::int64_t last_activity = 0;
  bool output_seen = false;
  bool wait_notice = false;
  NetRunOutput result;

  // Any output on either pipe keeps the run alive.
  auto on_stdout = [&](std::string_view chunk) {
    auto at = since_start();
    last_activity = at.count();
    output_seen = true;
    // false marks standard output, which is recorded on request; error output is recorded whenever
    // there is a trace.
    if (trace && trace->wants_stdout()) trace->record(false, chunk, at);
    result.out.append(chunk);
  };
  auto on_stderr = [&](std::string_view chunk) {
    auto at = since_start();
    last_activity = at.count();
    output_seen = true;
    if (trace) trace->record(true, chunk, at);
    if (setup.progress) setup.progress(chunk);
    result.err.append(chunk);
  };
  // The pump gets a view of the input, so the set-up must live as long as the pump does.
  process::Pump pump(child, setup.input ? std::string_view(*setup.input) : std::string_view{}, on_stdout, on_stderr);

  auto stop = [&](CommandError error) -> Result<NetRunOutput> {
    process::kill_tree(child);
    if (trace) trace->finish();
    return std::unexpected(std::move(error));
  };

  int code = 0;
  auto next_pass = start;  // the first pass comes at once
  for (;;) {
    auto now = Clock::now();
    if (now >= next_pass || pump.exit_signalled()) {
      // Exit is checked before cancel and silence, so a run that has already ended is not reported
      // as timed out.
      auto state = child.try_wait();
      if (!state) return stop(CommandError::io(state.error().message()));
      if (*state) {
        code = **state;
        break;
      }
      if (trace) {
        trace->poll();
        // A hook may work for minutes without output, so an open one counts as activity; a pending
        // prompt does the same below.
        if (trace->hook_open()) last_activity = since_start().count();
      }
      if (session) {
        bool pending = session->is_pending();
        if (pending) last_activity = since_start().count();
        // Announced once, if the delay passes with no output and no open prompt, and withdrawn on
        // a pass after output arrives.
        if (!output_seen && now - start >= setup.wait_notice_delay && !pending && !wait_notice) {
          wait_notice = true;
          session->announce_wait(true);
        } else if (output_seen && wait_notice) {
          wait_notice = false;
          session->announce_wait(false);
        }
      }
      if (cancelled()) return stop(CommandError(ErrorKind::cancelled));
      if (setup.stall_limit) {
        std::int64_t silent = std::max<std::int64_t>(0, since_start().count() - last_activity);
        // With a limit of 120000 and the last activity at 30000, the run is stopped at about
        // 150000.
        if (silent >= setup.stall_limit->count()) return stop(CommandError(ErrorKind::timedOut));
      }
      next_pass = now + milliseconds(50);
    }
    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the next pass.
    pump.step(std::chrono::ceil<milliseconds>(next_pass - Clock::now()));
  }

  // A prompt answered with "cancel" makes git fail; that is the user's cancel, not a git failure.
  if (code != 0 && session && cancelled()) return stop(CommandError(ErrorKind::cancelled));
  // Processes that git left running on purpose survive the program from here on.
  job.release();
  // Comes after the cancel check, so a run stopped there is not reported to the session as
  // finished.
  if (session) session->finished(code == 0);
  pump.close_input();
  // Pipes can still hold output after git exits, and a process left running may keep them open, so
  // reading goes on for about 250 ms at most.
  const auto drain_end = Clock::now() + milliseconds(250);
  for (auto now = Clock::now(); !pump.outputs_done() && now < drain_end; now = Clock::now())
    pump.step(std::chrono::ceil<milliseconds>(drain_end - now));
  child.wait();
  if (trace) trace->finish();
  // A failed git command is still a value here; callers have to look at the status.
  result.status = code;
  return result;
}

}  // namespace vorn::git::net
