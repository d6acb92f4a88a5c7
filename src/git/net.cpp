/*
 * Keeps a mutex-guarded registry of running operations and runs git as a child process that can be
 * stopped through it. Registering a key yields a guard and a shared atomic flag; the flag travels
 * with the run down to the wait loop. Cancelling only sets that flag: the loop sees it at its next
 * pass, kills the process tree and returns, and the guard's end then frees the key. On quitting,
 * cancel_all() must come before wait_empty(), or new registrations could keep the registry from
 * draining. Failed runs can then be sorted by phrases in git's error text.
 */
#include "git/net.hpp"

#include <algorithm>

#include "logging.hpp"
#include "platform/job.hpp"
#include "base/text.hpp"

namespace vorn::git {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- OpKey ----

std::string_view operation_kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::clone: return "clone";
    case OperationKind::signIn: return "signIn";
    case OperationKind::githubLookup: return "githubLookup";
    case OperationKind::remote: return "remote";
    case OperationKind::ai: return "ai";
    case OperationKind::commit: return "commit";
    case OperationKind::rebase: return "rebase";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn here
  // when a new kind is left out.
  return {};
}

std::string_view OpKey::variant_name(Variant variant) {
  switch (variant) {
    case Variant::repo: return "repo";
    case Variant::clone: return "clone";
    case Variant::githubSignIn: return "githubSignIn";
    case Variant::githubLookup: return "githubLookup";
    case Variant::ai: return "ai";
    case Variant::commit: return "commit";
    case Variant::rebase: return "rebase";
    case Variant::remoteTags: return "remoteTags";
    case Variant::remoteTest: return "remoteTest";
  }
  return {};
}

OperationKind OpKey::kind() const {
  switch (variant_) {
    case Variant::clone: return OperationKind::clone;
    case Variant::githubSignIn: return OperationKind::signIn;
    case Variant::githubLookup: return OperationKind::githubLookup;
    case Variant::ai: return OperationKind::ai;
    case Variant::commit: return OperationKind::commit;
    case Variant::rebase: return OperationKind::rebase;
    // Three variants share one kind, so a report by kind cannot tell a tag or test run from a
    // fetch.
    case Variant::repo:
    case Variant::remoteTags:
    case Variant::remoteTest: return OperationKind::remote;
  }
  return OperationKind::remote;
}

// Equality under this order decides which keys are busy in the registry's map. Fields a variant
// does not use keep their defaults and compare equal: clone 7 and lookup 7 differ by variant
// alone, and two remoteTags keys on one path differ by remote.
std::strong_ordering OpKey::operator<=>(const OpKey& other) const {
  if (auto c = variant_ <=> other.variant_; c != 0) return c;
  // Component-wise comparison: "/a//b" and "/a/b" name the same folder.
  if (int c = path_.compare(other.path_); c != 0) return c <=> 0;
  if (auto c = id_ <=> other.id_; c != 0) return c;
  return remote_.compare(other.remote_) <=> 0;
}

// ---- NetRegistration ----

NetRegistration::NetRegistration(NetRegistration&& other) noexcept
    : ops_(std::exchange(other.ops_, nullptr)), key_(other.key_), flag_(std::move(other.flag_)) {}

NetRegistration& NetRegistration::operator=(NetRegistration&& other) noexcept {
  if (this != &other) {
    // The entry held so far must go first; once ops_ is overwritten, nothing could remove it and
    // its key would stay busy.
    end();
    ops_ = std::exchange(other.ops_, nullptr);
    key_ = other.key_;
    flag_ = std::move(other.flag_);
  }
  return *this;
}

// A guard that was moved from or already ended has a null ops_, so the destructor can call this in
// every state.
void NetRegistration::end() {
  if (ops_) ops_->end(*this);
}

// ---- NetOps ----

Result<NetRegistration> NetOps::begin(OpKey key, std::optional<bool> tag) {
  // One lock covers the closed check, the key check and the insertion, so neither a second begin()
  // nor cancel_all() can slip in between.
  std::lock_guard lock(mutex_);
  if (closed_) return std::unexpected(CommandError(ErrorKind::cancelled));
  if (entries_.contains(key)) return std::unexpected(CommandError(ErrorKind::repoBusy));
  // The entry and the guard share this flag. Its address also serves as the registration's
  // identity when the guard ends.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  entries_.emplace(key, Entry{flag, tag});
  return NetRegistration(this, std::move(key), std::move(flag));
}

void NetOps::end(NetRegistration& guard) {
  if (guard.ops_ != this) return;
  // Cleared before the lookup, so a second end() or the later destructor does nothing.
  guard.ops_ = nullptr;
  std::lock_guard lock(mutex_);
  // Only this guard's own entry: a key that was taken over later is not ours.
  auto it = entries_.find(guard.key_);
  // Compares the pointers, not the flags' values: two registrations of the same key hold different
  // flags.
  if (it != entries_.end() && it->second.flag == guard.flag_) entries_.erase(it);
  if (entries_.empty()) empty_.notify_all();
}

// The entry stays until its guard ends, so the key remains busy while the cancelled run winds
// down.
bool NetOps::cancel(const OpKey& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  it->second.flag->store(true);
  return true;
}

std::optional<bool> NetOps::lookup(const OpKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.tag;
}

void NetOps::cancel_with_tag(const OpKey& key, bool value) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // An entry tagged true survives a call with false and is cancelled by one with true; an untagged
  // entry is cancelled by either.
  if (!it->second.tag || *it->second.tag == value) it->second.flag->store(true);
}

// The keys are copied, so the caller can use them without the lock; an operation listed here may
// have ended by then.
std::vector<OpKey> NetOps::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<OpKey> keys;
  keys.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  return keys;
}

void NetOps::cancel_all() {
  std::lock_guard lock(mutex_);
  // Closing and flagging happen under one lock: an operation is either in the map and gets
  // cancelled here, or its begin() is refused.
  closed_ = true;
  for (auto& [key, entry] : entries_) entry.flag->store(true);
}

void NetOps::wait_empty(milliseconds limit) {
  std::unique_lock lock(mutex_);
  const auto start = Clock::now();
  // The condition is tested again after each wake-up, because a wait may end early or a new entry
  // may have been added.
  while (!entries_.empty()) {
    auto elapsed = Clock::now() - start;
    if (elapsed >= limit) return;
    // Rounded up, since 0.4 ms left would otherwise become a wait of 0 ms and the loop would spin
    // until the limit.
    empty_.wait_for(lock, std::chrono::ceil<milliseconds>(limit - elapsed));
  }
}

void NetOps::set_askpass_server(std::shared_ptr<askpass::AskpassServer> server) {
  std::lock_guard lock(mutex_);
  // The first call wins even if it passed a null pointer, which is why a separate bool records it.
  if (askpass_set_) return;
  askpass_set_ = true;
  askpass_ = std::move(server);
}

std::shared_ptr<askpass::AskpassServer> NetOps::askpass_server() const {
  std::lock_guard lock(mutex_);
  return askpass_;
}

// ---- network runs ----

namespace net {

// The guard is a local here, so the key stays busy until the run has returned and is freed on
// every way out.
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
  // no_prompts takes precedence: the registrar is then not called, even if the request has one.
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
    // Brief events leave out their time fields; the variable overrides a user's git configuration
    // that asks for them.
    cmd.env("GIT_TRACE2_EVENT_BRIEF", "false");
  }

  // The missing-program error and the wait notice delay keep their defaults: gitMissing and 4
  // seconds.
  RunSetup setup;
  setup.stall_limit = request.stall_limit;
  setup.progress = std::move(request.progress);
  setup.hook_trace = std::move(request.hook_trace);
  setup.input = std::move(request.input);
  setup.askpass = std::move(session);
  return run_logged(registration.key().variant(), registration.cancel_flag(), std::move(cmd), std::move(setup));
}

Result<NetRunOutput> run_logged(OpKey::Variant variant, const CancelFlag& cancel, process::Command cmd,
                                RunSetup setup) {
  const auto start = Clock::now();
  auto result = spawn_and_wait(cancel, std::move(cmd), std::move(setup));
  // A relaxed load is enough, as the flag guards no other data. The result passes through
  // unchanged whether or not a line is written.
  if (logging::detailed_logs.load(std::memory_order_relaxed)) {
    auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    auto outcome = result ? logging::LogField::text_of("ok") : logging::LogField::kind(result.error());
    logging::debug(logging::modules::git_net, "network op finished",
                   {logging::LogField::text_of(OpKey::variant_name(variant)), outcome, logging::LogField::millis(std::uint64_t(std::max<long long>(0, elapsed)))});
  }
  return result;
}

Result<NetRunOutput> spawn_and_wait(const CancelFlag& cancel, process::Command cmd, RunSetup setup) {
  // A null flag means that the run cannot be cancelled.
  auto cancelled = [&] { return cancel && cancel->load(); };
  // Dropping the set-up on the way out drops the askpass session with it.
  if (cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));

  // Without input, the null device gives git an immediate end of file, where an inherited stream
  // could leave it waiting.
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
    // The child is already running at this point, so returning without the kill would leave it
    // behind.
    process::kill_tree(child);
    return std::unexpected(CommandError::io("child pipes unavailable"));
  }

  HookTrace* trace = setup.hook_trace.get();
  AskpassSession* session = setup.askpass.get();
  const auto start = Clock::now();
  auto since_start = [&] { return std::chrono::duration_cast<milliseconds>(Clock::now() - start); };
  // Milliseconds since the start. Zero counts the start itself as activity, so the stall limit
  // also covers a run that never prints anything.
  std::int64_t last_activity = 0;
  bool output_seen = false;
  bool wait_notice = false;
  NetRunOutput result;

  // Any output on either pipe keeps the run alive.
  auto on_stdout = [&](std::string_view chunk) {
    auto at = since_start();
    last_activity = at.count();
    output_seen = true;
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
  process::Pump pump(child, setup.input ? std::string_view(*setup.input) : std::string_view{}, on_stdout, on_stderr);

  // Ends a run early: the tree is killed before the trace is finished, and the output collected so
  // far is dropped in favour of the error.
  auto stop = [&](CommandError error) -> Result<NetRunOutput> {
    process::kill_tree(child);
    if (trace) trace->finish();
    return std::unexpected(std::move(error));
  };

  int code = 0;
  auto next_pass = start;  // the first pass comes at once
  // Output is pumped continuously, while the checks run every 50 ms or as soon as the exit is
  // signalled. The exit is tested first, so a git that has finished with code 0 reports success
  // even if the flag was set or the limit reached in the same pass.
  for (;;) {
    auto now = Clock::now();
    if (now >= next_pass || pump.exit_signalled()) {
      auto state = child.try_wait();
      if (!state) return stop(CommandError::io(state.error().message()));
      if (*state) {
        code = **state;
        break;
      }
      if (trace) {
        trace->poll();
        // An open hook restarts the silence clock at each pass, so the limit starts counting only
        // after the hook has ended.
        if (trace->hook_open()) last_activity = since_start().count();
      }
      if (session) {
        // An open prompt also restarts the silence clock, and holds back the notice, since the
        // user already sees what git waits for.
        bool pending = session->is_pending();
        if (pending) last_activity = since_start().count();
        // With the default delay, a run without output or a prompt announces at the first pass
        // from 4000 ms on. Since output_seen is never reset, a run announces at most once; its
        // first output withdraws the notice.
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
        // With a limit of 30000 ms and the last output at 12000, the run stops at the first pass
        // from 42000 on.
        std::int64_t silent = std::max<std::int64_t>(0, since_start().count() - last_activity);
        if (silent >= setup.stall_limit->count()) return stop(CommandError(ErrorKind::timedOut));
      }
      // Counted from this pass, not from the planned time, so a late pass is not followed by a
      // burst of catch-up passes.
      next_pass = now + milliseconds(50);
    }
    // Rounded up, so that a remainder below 1 ms does not turn into a zero wait.
    pump.step(std::chrono::ceil<milliseconds>(next_pass - Clock::now()));
  }

  // A prompt answered with "cancel" makes git fail; that is the user's cancel, not a git failure.
  if (code != 0 && session && cancelled()) return stop(CommandError(ErrorKind::cancelled));
  // Processes that git left running on purpose survive the program from here on.
  job.release();
  if (session) session->finished(code == 0);
  pump.close_input();
  // The pipes may still hold output after git has exited. The wait is bounded because a process
  // git left running can keep them open indefinitely.
  const auto drain_end = Clock::now() + milliseconds(250);
  for (auto now = Clock::now(); !pump.outputs_done() && now < drain_end; now = Clock::now())
    pump.step(std::chrono::ceil<milliseconds>(drain_end - now));
  child.wait();
  // Comes after the drain, so the last chunks are recorded before the trace closes.
  if (trace) trace->finish();
  result.status = code;
  return result;
}

// ---- failure classification ----

namespace {

// Takes the host from ssh's line: "Host key for example.com has changed and ..." gives
// "example.com". Only the first line with that lead counts; if its host is rejected, later lines
// are not tried.
std::optional<std::string> changed_host(std::string_view text) {
  constexpr std::string_view lead = "Host key for ";
  while (!text.empty()) {
    std::string_view line = vorn::text::take_line(text);
    if (line.size() < lead.size() || !line.starts_with(lead)) continue;
    std::string_view host = line.substr(lead.size());
    if (auto end = host.find(" has changed"); end != std::string_view::npos) host = host.substr(0, end);
    // Accepts 1 to 255 characters and no leading '-', which a command line would read as an
    // option.
    if (host.empty() || host.size() >= 256 || host.front() == '-') return std::nullopt;
    for (char c : host) {
      // The brackets and colon admit forms such as "[example.com]:2222" and IPv6 addresses.
      // Explicit ASCII ranges keep the test independent of the locale.
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == ':' || c == '[' || c == ']' || c == '_';
      if (!ok) return std::nullopt;
    }
    return std::string(host);
  }
  return std::nullopt;
}

}  // namespace

// The first match wins, so specific causes come before general ones. Ssh's changed-key warning is
// usually followed by "Host key verification failed", and "unable to access '...': The requested
// URL returned error: 403" matches both lists but must count as an authentication failure. The
// phrases are English and case-sensitive, so translated messages are not recognized.
std::optional<CommandError> classify_failure(std::string_view text) {
  auto has = [&](std::string_view s) { return text.find(s) != std::string_view::npos; };
  if (has("REMOTE HOST IDENTIFICATION HAS CHANGED")) return CommandError::host_key_changed(changed_host(text));
  if (has("Host key verification failed")) return CommandError(ErrorKind::hostKeyUnknown);
  if (has("SAML SSO") || has("SAML enforcement")) return CommandError::sso_blocked();
  for (auto s : {"Authentication failed", "could not read Username", "terminal prompts disabled", "Permission denied (",
                 "The requested URL returned error: 403"})
    if (has(s)) return CommandError::auth_failed();
  for (auto s : {"Could not resolve host", "Connection refused", "Connection timed out", "Network is unreachable",
                 "unable to access", "Could not read from remote repository"})
    if (has(s)) return CommandError(ErrorKind::networkFailed);
  return std::nullopt;
}

}  // namespace net
}  // namespace vorn::git
