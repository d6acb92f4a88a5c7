// Synchronising with remotes and merging: merge.

#include <string>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "git/merge.hpp"

namespace vorn::commands {

void add_sync_commands(TableBuilder& table) {
  table.add("merge", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::MergeRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              auto merged = git::ops::merge(*locks, path, req);
              if (!merged) return std::unexpected(std::move(merged.error()));
              return JsonText{git::ops::OpResult::serialize(std::move(*merged))};
            });
}

}  // namespace vorn::commands
