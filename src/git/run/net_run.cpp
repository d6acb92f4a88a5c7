#include "git/run/net_run.hpp"

#include <algorithm>

#include "base/logging.hpp"

namespace vorn::git::net_run {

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
  if (auto readable = cli::config_readable(request.env); !readable) return std::unexpected(std::move(readable.error()));
  // Prompts: none at all, through the bridge, or simply not shown.
  cli::EnvVars askpass_env;
  std::unique_ptr<AskpassSession> session;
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
    logging::debug(logging::modules::git_net, "network op finished",
                   {logging::LogField::text_of(OpKey::variant_name(variant)), outcome, logging::LogField::millis(std::uint64_t(std::max<long long>(0, elapsed)))});
  }
  return result;
}

Result<NetRunOutput> spawn_and_wait(const CancelFlag& cancel, process::Command cmd, RunSetup setup) {
  auto cancelled = [&] { return cancel && cancel->load(); };
  // Dropping the set-up on the way out drops the askpass session with it.
  if (cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));

  HookTrace* trace = setup.hook_trace.get();
  AskpassSession* askpass = setup.askpass.get();
  NetRunOutput result;
  process::SessionIo io;
  if (setup.input) io.input = *setup.input;
  io.on_stdout = [&](std::string_view chunk, milliseconds at) {
    if (trace && trace->wants_stdout()) trace->record(false, chunk, at);
    result.out.append(chunk);
  };
  io.on_stderr = [&](std::string_view chunk, milliseconds at) {
    if (trace) trace->record(true, chunk, at);
    if (setup.progress) setup.progress(chunk);
    result.err.append(chunk);
  };
  io.missing_program = setup.missing_program;
  // The group is in the job from its start: quitting, a crash or a kill of the program
  // ends it. Once git has exited normally, what it left running survives the program.
  cmd.quit_stops();
  auto session = process::Session::start(std::move(cmd), std::move(io));
  if (!session) return std::unexpected(std::move(session.error()));

  process::WaitPolicy policy;
  policy.cancel = cancel.get();
  policy.stall_limit = setup.stall_limit;
  policy.stall_clock = setup.stall_clock;
  bool wait_notice = false;
  // A running hook or an open prompt is no stall; a silent run without a prompt gets
  // the notice that git seems to wait, withdrawn by its first output.
  policy.on_pass = [&](const process::Pass& pass) {
    bool busy = false;
    if (trace) {
      trace->poll();
      busy = trace->hook_open();
    }
    if (askpass) {
      bool pending = askpass->is_pending();
      busy = busy || pending;
      if (!pass.output_seen && pass.elapsed >= setup.wait_notice_delay && !pending && !wait_notice) {
        wait_notice = true;
        askpass->announce_wait(true);
      } else if (pass.output_seen && wait_notice) {
        wait_notice = false;
        askpass->announce_wait(false);
      }
    }
    return busy;
  };
  policy.on_exit = [&](int code) -> Status {
    // A prompt answered with "cancel" makes git fail; that is the user's cancel, not a git failure.
    if (code != 0 && askpass && cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));
    if (askpass) askpass->finished(code == 0);
    return {};
  };
  auto ended = session->wait(policy);
  if (trace) trace->finish();
  if (!ended) return std::unexpected(std::move(ended.error()));
  result.status = ended->code;
  return result;
}

}  // namespace vorn::git::net_run
