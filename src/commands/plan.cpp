// Commit plans: composing one with the AI tool, stopping the AI job, staging one
// planned commit, committing a whole plan, and carrying a saved plan over to the
// work tree's current changes.

#include <nlohmann/json.hpp>

#include "ai/compose.hpp"
#include "ai/plan.hpp"
#include "ai/plan_commit.hpp"
#include "ai/tools.hpp"
#include "base/paths.hpp"
#include "commands/command.hpp"
#include "profiles/profiles.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

void add_plan_commands(TableBuilder& table) {
  // The repository is opened only once the AI tool is resolved.
  table.add("ai_compose", Mode::blocking, needs(Need::open, Need::canonical, Need::by_body),
            keys("path", "store", "locks", "net", "bins"),
            [](Repo& repo, State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net,
               State<ai::Bins> bins) -> Result<nlohmann::ordered_json> {
              auto plan = ai::compose::ai_compose(*store, *locks, *net, *bins, repo.path, repo.open_later());
              if (!plan) return std::unexpected(std::move(plan.error()));
              return nlohmann::ordered_json(*plan);
            });
  table.add("cancel_ai", Mode::quick, keys("path", "net"), [](std::string path, State<git::NetOps> net) -> Result<bool> {
    if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
    auto canonical = paths::canonicalize(path);
    if (!canonical) return std::unexpected(CommandError::not_a_repo(path));
    return net->cancel(git::OpKey::ai(std::move(*canonical)));
  });
  table.add("stage_plan_commit", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            [](Repo& repo, ai::StagePlannedRequest req) -> Result<JsonText> {
              auto status = ai::stage_plan_commit(repo.path, *repo.handle.get(), req);
              if (!status) return std::unexpected(std::move(status.error()));
              return JsonText{git::to_json_text(std::move(*status))};
            });
  // The profiles are read before the plan is registered, and its profile is checked
  // before the lock is waited for and the repository opened.
  table.add("commit_plan", Mode::blocking, needs(Need::commit_slot, Need::lock_later, Need::by_body),
            keys("path", "req", "store"),
            [](Repo& repo, ai::CommitPlanRequest req, State<settings::Store> store) -> Result<nlohmann::ordered_json> {
              auto listed = profiles::load_if_enabled(*store, req.profile.has_value());
              if (!listed) return std::unexpected(std::move(listed.error()));
              if (auto ready = repo.prepare_now(); !ready) return std::unexpected(std::move(ready.error()));
              auto choice = ai::plan_profile(*listed, req);
              if (!choice) return std::unexpected(std::move(choice.error()));
              if (auto held = repo.ticket->lock(); !held) return std::unexpected(std::move(held.error()));
              if (auto opened = repo.ticket->open(); !opened) return std::unexpected(std::move(opened.error()));
              auto outcome = ai::commit_plan(repo.path, *repo.slot, *repo.ticket->get(), req, *choice);
              if (!outcome) return std::unexpected(std::move(outcome.error()));
              return nlohmann::ordered_json(*outcome);
            });
  table.add("rekey_plan", Mode::blocking, keys("path", "req"),
            [](std::string path, ai::RekeyRequest req) -> Result<nlohmann::ordered_json> {
              auto rekeyed = ai::rekey_plan(path, req);
              if (!rekeyed) return std::unexpected(std::move(rekeyed.error()));
              return nlohmann::ordered_json(*rekeyed);
            });
}

}  // namespace vorn::commands
