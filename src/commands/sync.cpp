// Synchronising with remotes and merging: fetch and merge.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "askpass/session.hpp"
#include "base/locks.hpp"
#include "commands/command.hpp"
#include "git/fetch.hpp"
#include "git/merge.hpp"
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
  table.add("merge", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::MergeRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              auto merged = git::ops::merge(*locks, path, req);
              if (!merged) return std::unexpected(std::move(merged.error()));
              return JsonText{git::ops::OpResult::serialize(std::move(*merged))};
            });
}

}  // namespace vorn::commands
