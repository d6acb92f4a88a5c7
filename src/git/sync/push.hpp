#pragma once
// Pushing a local branch to a remote, deleting a remote branch, and the push runner
// the other pushes share: one registered, hook-traced git push whose failure becomes
// one error.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/hooks/events.hpp"
#include "git/net/context.hpp"
#include "git/store/handles.hpp"
#include "git/run/net_run.hpp"

namespace vorn::git::push {

struct PushRequest {
  std::optional<std::string> remote;        // none: the branch's upstream decides
  std::optional<std::string> branch;        // none: the branch HEAD points at
  std::optional<std::string> force_expect;  // the commit the remote ref must still have
  bool skip_hooks = false;
  bool operator==(const PushRequest&) const = default;
};
// Reads {"remote", "branch", "forceExpect", "skipHooks"} (only skipHooks required,
// other keys ignored) or the four in that order; failures throw std::invalid_argument.
void from_json(const nlohmann::json& value, PushRequest& request);

// Where a push goes: the work tree as received and the remote the credential probe
// examines. The context's prompts name the operation (push, deleting a branch, ...).
struct PushContext {
  std::string path;
  std::string remote;
};

// Passes hook output on without git's closing "error: failed to push some refs to "
// line, even when that line arrives in pieces.
class PushLineFilter {
 public:
  explicit PushLineFilter(hooks::HookEventSink sink) : sink_(std::move(sink)) {}
  void operator()(hooks::HookEvent event);
  // The run is over: a withheld beginning of a line is passed on after all.
  void finish();

 private:
  void send(std::string hook, std::string text);
  hooks::HookEventSink sink_;
  std::string withheld_;
  std::string withheld_hook_;
  bool skipping_ = false;
};

// One git push (hooks-path words first when a folder is given) registered under the
// repository's network key, traced for hooks: the output whatever git's exit, or
// `hookFailed` when the pre-push hook failed, or the run's own failure.
Result<net_run::NetRunOutput> push_result(const net::NetContext& context, const std::string& path, const cli::Args& args,
                                      const std::optional<std::filesystem::path>& hooks_folder,
                                      hooks::HookEventSink sink);

// push_result(), with a failed push turned into one error: `staleLease`,
// `pushRejected`, the network failure git's text shows, or git's failure, completed
// by the credential probe.
Status push_and_classify(const net::NetContext& context, const PushContext& where, const cli::Args& args,
                         const std::optional<std::filesystem::path>& hooks_folder, hooks::HookEventSink sink);

// The error of a failed push from git's error output; `tags` also knows `tagExists`.
CommandError classify_push_failure(const cli::GitOutput& output, bool tags);

// The branch's push: answers the short name of its remote-tracking branch. Given the
// repository opened, which is released before git runs (as in the deletion below).
Result<std::string> push(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                         const PushRequest& request, hooks::HookEventSink sink);

// git push --progress -- <remote> :refs/heads/<name>; the local branch need not exist.
Status delete_remote_branch(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                            const std::string& remote, const std::string& name);

}  // namespace vorn::git::push

namespace vorn::git::net {

// A tag push or remote tag deletion of exactly five words, without hooks folder.
Status parse_push_rejections(const NetContext& context, const std::string& path, const std::string& remote,
                             const cli::Args& args);

}  // namespace vorn::git::net
