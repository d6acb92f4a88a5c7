#pragma once
// Long operations the user may cancel and quitting must stop: the registry of running
// operations (NetOps) with their cancel flags, and network git runs that poll those
// flags, stop when git stays silent too long and never outlive the program.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/cli.hpp"
#include "process.hpp"

namespace vorn::askpass {
class AskpassServer;
}

namespace vorn::git {

// The kind of a running operation as the quit flow reports it.
enum class OperationKind : std::uint8_t { clone, signIn, githubLookup, remote, ai, commit, rebase };
std::string_view operation_kind_name(OperationKind kind);

// The key of one running operation. Paths are canonical repository work-tree paths and
// compare component by component, case-sensitive; other values compare exactly.
class OpKey {
 public:
  enum class Variant : std::uint8_t { repo, clone, githubSignIn, githubLookup, ai, commit, rebase, remoteTags, remoteTest };

  // A repository's network runs (fetch, push, remote ref changes, credential probes).
  static OpKey repo(std::filesystem::path path) { return {Variant::repo, std::move(path)}; }
  static OpKey clone(std::uint32_t request_id) { return {Variant::clone, {}, request_id}; }
  static OpKey github_sign_in() { return {Variant::githubSignIn}; }
  static OpKey github_lookup(std::uint64_t lookup_id) { return {Variant::githubLookup, {}, lookup_id}; }
  static OpKey ai(std::filesystem::path path) { return {Variant::ai, std::move(path)}; }
  static OpKey commit(std::filesystem::path path) { return {Variant::commit, std::move(path)}; }
  static OpKey rebase(std::filesystem::path path) { return {Variant::rebase, std::move(path)}; }
  static OpKey remote_tags(std::filesystem::path path, std::string remote) {
    return {Variant::remoteTags, std::move(path), 0, std::move(remote)};
  }
  static OpKey remote_test(std::filesystem::path path) { return {Variant::remoteTest, std::move(path)}; }

  Variant variant() const { return variant_; }
  const std::filesystem::path& path() const { return path_; }
  std::uint64_t id() const { return id_; }
  const std::string& remote() const { return remote_; }
  // "repo", "clone", "githubSignIn", ... as the log line writes it.
  std::string_view name() const { return variant_name(variant_); }
  static std::string_view variant_name(Variant variant);
  OperationKind kind() const;

  std::strong_ordering operator<=>(const OpKey& other) const;
  bool operator==(const OpKey& other) const { return (*this <=> other) == 0; }

 private:
  OpKey(Variant v, std::filesystem::path p = {}, std::uint64_t id = 0, std::string remote = {})
      : variant_(v), path_(std::move(p)), id_(id), remote_(std::move(remote)) {}
  Variant variant_;
  std::filesystem::path path_;
  std::uint64_t id_ = 0;
  std::string remote_;
};

// Set once by whoever stops the operation; read by its runner at every poll.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class NetOps;

// Proof that an operation is registered. Ending it (or dropping it, on any path)
// removes the entry from the registry.
class NetRegistration {
 public:
  NetRegistration(NetRegistration&& other) noexcept;
  NetRegistration& operator=(NetRegistration&& other) noexcept;
  NetRegistration(const NetRegistration&) = delete;
  NetRegistration& operator=(const NetRegistration&) = delete;
  ~NetRegistration() { end(); }

  const OpKey& key() const { return key_; }
  const CancelFlag& cancel_flag() const { return flag_; }
  bool cancelled() const { return flag_ && flag_->load(); }
  // Removes the entry now; later calls do nothing.
  void end();

 private:
  friend class NetOps;
  NetRegistration(NetOps* ops, OpKey key, CancelFlag flag) : ops_(ops), key_(std::move(key)), flag_(std::move(flag)) {}
  NetOps* ops_ = nullptr;
  OpKey key_;
  CancelFlag flag_;
};

// The registry of running operations: the managed state "net".
class NetOps {
 public:
  NetOps() = default;
  NetOps(const NetOps&) = delete;
  NetOps& operator=(const NetOps&) = delete;

  // Registers an operation. `cancelled` once quitting began; `repoBusy` when the key
  // is taken. The tag is the AI choice an AI job runs with; none for everything else.
  Result<NetRegistration> begin(OpKey key, std::optional<bool> tag = std::nullopt);
  // Removes the guard's entry (the guard's own end() calls this).
  void end(NetRegistration& guard);
  // Sets the entry's cancel flag; false when no such operation runs.
  bool cancel(const OpKey& key);
  // The entry's tag; none when there is no entry or it has no tag.
  std::optional<bool> lookup(const OpKey& key) const;
  // Cancels the entry when its tag is none or equals `value`.
  void cancel_with_tag(const OpKey& key, bool value);
  // Copies of all keys, in the registry's order.
  std::vector<OpKey> snapshot() const;
  // Quitting: refuses every later registration and cancels every running operation.
  void cancel_all();
  // Returns once the registry is empty or the limit has passed.
  void wait_empty(std::chrono::milliseconds limit);

  // The askpass server, set once when its listener started; empty means runs cannot prompt.
  void set_askpass_server(std::shared_ptr<askpass::AskpassServer> server);
  std::shared_ptr<askpass::AskpassServer> askpass_server() const;

 private:
  struct Entry {
    CancelFlag flag;
    std::optional<bool> tag;
  };
  mutable std::mutex mutex_;
  std::condition_variable empty_;
  bool closed_ = false;
  std::map<OpKey, Entry> entries_;
  std::shared_ptr<askpass::AskpassServer> askpass_;
  bool askpass_set_ = false;
};

namespace net {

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
};

struct NetRunOutput {
  std::string out;
  std::string err;
  std::int32_t status = 0;
};

// What spawn_and_wait needs besides the command and the cancel flag.
struct RunSetup {
  std::optional<std::chrono::milliseconds> stall_limit;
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

// The network failure class that git's error output shows (changed or unknown host
// key, blocked single sign-on, failed authentication, unreachable remote), or nothing.
std::optional<CommandError> classify_failure(std::string_view stderr_text);

}  // namespace net
}  // namespace vorn::git
