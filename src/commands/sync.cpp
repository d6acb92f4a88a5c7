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

// Commands that talk to a remote through a NetContext declare only an open repository and give its
// handle away to the git function. Pull and merge declare the lock as well and work through
// repo.locked().
void add_sync_commands(TableBuilder& table) {
  // The lock is left out of the needs of fetch, push, delete_remote_branch and push_tag, so
  // declaring them does not make other commands on the repository wait for a whole network
  // transfer.
  const Needs opened = needs(Need::open);
  table.add("fetch", Mode::blocking, opened, keys("path", "remote", "background", "net", "library"),
            [](Repo& repo, std::optional<std::string> remote, bool background, State<git::NetOps> net,
               State<library::LibraryState> library) -> Result<nlohmann::ordered_json> {
              // Refers to repo.path, which stays valid after the call below moves repo.handle out:
              // only that one member is given up. The handle must not be used again in this body.
              const std::string& path = repo.path;
              auto fetched = git::fetch::fetch({path, std::move(remote), background}, std::move(repo.handle),
                                               user_run(*net, path, askpass::RepoOp::fetch));
              if (!fetched) return std::unexpected(std::move(fetched.error()));
              // Reached only after a successful fetch; a failure returns above and leaves the
              // library's tracking data as it was.
              library::refresh_tracking(*library, path);
              return nlohmann::ordered_json(*fetched);
            });
  table.add("push", Mode::blocking, opened, keys("path", "req", "onHook", "net", "library"),
            [](Repo& repo, git::push::PushRequest req, bridge::Channel on_hook, State<git::NetOps> net,
               State<library::LibraryState> library) -> Result<nlohmann::ordered_json> {
              const std::string& path = repo.path;
              // The sink owns the channel and is itself moved into push, so hook events can still
              // be sent for as long as push keeps the sink. Each event goes out as its own JSON
              // text.
              git::hooks::HookEventSink sink = [channel = std::move(on_hook)](git::hooks::HookEvent event) {
                channel.send_json_text(git::hooks::to_json_text(event));
              };
              auto upstream = git::push::push(user_run(*net, path, askpass::RepoOp::push), path, std::move(repo.handle),
                                              req, std::move(sink));
              if (!upstream) return std::unexpected(std::move(upstream.error()));
              library::refresh_tracking(*library, path);
              // The answer is an object with the single key "upstream", built after the tracking
              // refresh.
              return nlohmann::ordered_json{{"upstream", *upstream}};
            });
  // Answers a bare Status. Unlike fetch and push it takes no library state, so no tracking refresh
  // follows from here; push_tag works the same way.
  table.add("delete_remote_branch", Mode::blocking, opened, keys("path", "remote", "name", "net"),
            [](Repo& repo, std::string remote, std::string name, State<git::NetOps> net) -> Status {
              return git::push::delete_remote_branch(user_run(*net, repo.path, askpass::RepoOp::deleteRemoteBranch),
                                                     repo.path, std::move(repo.handle), remote, name);
            });
  table.add("push_tag", Mode::blocking, opened, keys("path", "remote", "name", "net"),
            [](Repo& repo, std::string remote, std::string name, State<git::NetOps> net) -> Status {
              return git::tags::push_tag(user_run(*net, repo.path, askpass::RepoOp::pushTag), repo.path,
                                         std::move(repo.handle), remote, name);
            });
  // Pull and merge run against the locked repository, so both declare the lock on top of the open
  // handle.
  const Needs locked = needs(Need::lock, Need::open);
  // No "net" key and no NetContext here, unlike fetch and push: pull gets only the locked
  // repository and the request.
  table.add("pull", Mode::blocking, locked, keys("path", "req", "library"),
            [](Repo& repo, git::ops::PullRequest req, State<library::LibraryState> library) -> Result<JsonText> {
              auto pulled = git::ops::pull(repo.locked(), req);
              if (!pulled) return std::unexpected(std::move(pulled.error()));
              // Done before the result is moved into its JSON text, and skipped when the pull
              // failed.
              library::refresh_tracking(*library, repo.path);
              return JsonText{git::ops::to_json_text(std::move(*pulled))};
            });
  // The request is checked before the body runs. No library state is taken, so a merge does not
  // refresh tracking.
  table.add("merge", Mode::blocking, locked, keys("path", "req"),
            check_first([](const Repo&, const git::ops::MergeRequest& req) { return git::ops::check_merge(req); },
                        [](Repo& repo, git::ops::MergeRequest req) -> Result<JsonText> {
                          auto merged = git::ops::merge(repo.locked(), req);
                          if (!merged) return std::unexpected(std::move(merged.error()));
                          return JsonText{git::ops::to_json_text(std::move(*merged))};
                        }));
}

}  // namespace vorn::commands
