// AI help with conflicts: suggestions for the regions of one conflicted file. The AI
// merge of whole files during replays comes with squash_preview and rebase_branch.

#include <nlohmann/json.hpp>

#include "ai/resolve.hpp"
#include "ai/tools.hpp"
#include "commands/command.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

void add_ai_conflict_commands(TableBuilder& table) {
  // The repository is opened only once the AI tool is resolved and the regions chosen.
  table.add("ai_resolve", Mode::blocking, needs(Need::open, Need::canonical, Need::by_body),
            keys("path", "req", "store", "locks", "net", "bins"),
            [](Repo& repo, ai::resolve::AiResolveRequest req, State<settings::Store> store,
               State<RepoLocks> locks, State<git::NetOps> net,
               State<ai::Bins> bins) -> Result<nlohmann::ordered_json> {
              auto answer = ai::resolve::ai_resolve(*store, *locks, *net, *bins, repo.path, req, repo.open_later());
              if (!answer) return std::unexpected(std::move(answer.error()));
              return nlohmann::ordered_json(*answer);
            });
}

}  // namespace vorn::commands
