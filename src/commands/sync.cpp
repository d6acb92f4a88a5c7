// Synchronising with remotes and merging: fetch, push, pushing a tag, deleting a remote branch, pull
// and merge.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "askpass/session.hpp"
#include "base/locks.hpp"
#include "commands/command.hpp"
#include "bridge/channel.hpp"
#include "git/sync/fetch.hpp"
#include "git/hooks/events.hpp"
#include "git/branch/merge.hpp"
#include "git/sync/pull.hpp"
#include "git/sync/push.hpp"
#include "git/sync/tags.hpp"
#include "library/tracking.hpp"

namespace vorn::commands {

namespace {

// The network context of a run the user started on the repository: prompts name it.
git::net::NetContext user_run(git::NetOps& net, const std::string& path, askpass::RepoOp op) {
  return git::net::NetContext(net, askpass::registrar(net, askpass::PromptTarget::repo(path, op)));
}

}  // namespace

void add_sync_commands(TableBuilder& table) {
  table.add("fetch", Mode::blocking, keys("path", "remote", "background", "net", "library"),
            [](std::string path, std::optional<std::string> remote, bool background, State<git::NetOps> net,
               State<library::LibraryState> library) -> Result<nlohmann::ordered_json> {
              auto fetched = git::fetch::fetch({path, std::move(remote), background},
                                               user_run(*net, path, askpass::RepoOp::fetch));
              if (!fetched) return std::unexpected(std::move(fetched.error()));
              library::refresh_tracking(*library, path);
              return nlohmann::ordered_json(*fetched);
            });
  table.add("push", Mode::blocking, keys("path", "req", "onHook", "net", "library"),
            [](std::string path, git::push::PushRequest req, bridge::Channel on_hook, State<git::NetOps> net,
               State<library::LibraryState> library) -> Result<nlohmann::ordered_json> {
              git::hooks::HookEventSink sink = [channel = std::move(on_hook)](git::hooks::HookEvent event) {
                channel.send_json_text(git::hooks::to_json_text(event));
              };
              auto upstream = git::push::push(user_run(*net, path, askpass::RepoOp::push), path, req, std::move(sink));
              if (!upstream) return std::unexpected(std::move(upstream.error()));
              library::refresh_tracking(*library, path);
              return nlohmann::ordered_json{{"upstream", *upstream}};
            });
  table.add("delete_remote_branch", Mode::blocking, keys("path", "remote", "name", "net"),
            [](std::string path, std::string remote, std::string name, State<git::NetOps> net) -> Status {
              return git::push::delete_remote_branch(user_run(*net, path, askpass::RepoOp::deleteRemoteBranch), path,
                                                     remote, name);
            });
  table.add("push_tag", Mode::blocking, keys("path", "remote", "name", "net"),
            [](std::string path, std::string remote, std::string name, State<git::NetOps> net) -> Status {
              return git::tags::push_tag(user_run(*net, path, askpass::RepoOp::pushTag), path, remote, name);
            });
  table.add("pull", Mode::blocking, keys("path", "req", "locks", "library"),
            [](std::string path, git::ops::PullRequest req, State<RepoLocks> locks,
               State<library::LibraryState> library) -> Result<JsonText> {
              auto pulled = git::ops::pull(*locks, path, req);
              if (!pulled) return std::unexpected(std::move(pulled.error()));
              library::refresh_tracking(*library, path);
              return JsonText{git::ops::PullResult::serialize(std::move(*pulled))};
            });
  table.add("merge", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::MergeRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              auto merged = git::ops::merge(*locks, path, req);
              if (!merged) return std::unexpected(std::move(merged.error()));
              return JsonText{git::ops::OpResult::serialize(std::move(*merged))};
            });
}

}  // namespace vorn::commands
