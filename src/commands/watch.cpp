// Watching repositories: "repo-changed" reaches every window while a repository is
// watched.

#include <nlohmann/json.hpp>

#include "bridge/hub.hpp"
#include "commands/command.hpp"
#include "watch/mod.hpp"

namespace vorn::commands {

void add_watch_commands(TableBuilder& table) {
  // Opened only when the path is not watched already: a watched folder that is gone
  // still answers ok.
  table.add("watch_repo", Mode::blocking, needs(Need::open, Need::by_body), keys("path", "watchers"),
            [](Repo& repo, State<watch::Watchers> watchers, App& app) -> Status {
              auto emit = [&app](std::string_view event, const nlohmann::ordered_json& payload) {
                return app.hub().emit(event, payload);
              };
              return watchers->watch(repo.path, repo.open_later(), [emit](const watch::RepoChanged& change) {
                watch::emit_repo_changed(emit, change);
              });
            });
  table.add("unwatch_repo", Mode::blocking, keys("path", "watchers"),
            [](std::string path, State<watch::Watchers> watchers) -> Status { return watchers->unwatch(path); });
}

}  // namespace vorn::commands
