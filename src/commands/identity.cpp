// A repository's commit identity: where it comes from, choosing a profile for the
// repository, its group or a branch, and removing the identity set by hand.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "git/run/net_ops.hpp"
#include "profiles/repo_identity_commands.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

void add_identity_commands(TableBuilder& table) {
  table.add("repo_identity", Mode::blocking, keys("path", "store", "locks"),
            [](std::string path, State<settings::Store> store,
               State<RepoLocks> locks) -> Result<nlohmann::ordered_json> {
              auto identity = profiles::repo_identity(*store, *locks, path);
              if (!identity) return std::unexpected(std::move(identity.error()));
              return nlohmann::ordered_json(*identity);
            });
  table.add("set_repo_profile", Mode::blocking, keys("path", "scope", "file", "store", "locks", "net"),
            [](std::string path, git::identity::RepoScope scope, std::optional<std::string> file,
               State<settings::Store> store, State<RepoLocks> locks, State<git::NetOps> net) -> Status {
              return profiles::set_repo_profile(*store, *locks, *net, path, scope, file);
            });
  table.add("remove_hand_set_identity", Mode::blocking, keys("path", "locks"),
            [](std::string path, State<RepoLocks> locks) -> Status {
              return profiles::remove_hand_set_identity(*locks, path);
            });
}

}  // namespace vorn::commands
