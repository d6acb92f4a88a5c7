// Resolving conflicted files: reading one as regions, writing the chosen regions
// back, taking a whole side and marking files resolved.

#include <string>

#include <nlohmann/json.hpp>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "git/conflict.hpp"
#include "git/resolve_regions.hpp"

namespace vorn::commands {

void add_conflict_commands(TableBuilder& table) {
  table.add("read_conflict_file", Mode::blocking, keys("path", "file"),
            [](std::string path, std::string file) { return conflict::read_conflict_file(path, file); });
  table.add("resolve_regions", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, conflict::ResolveRegionsRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              auto status = conflict::resolve_regions(*locks, path, req);
              if (!status) return std::unexpected(std::move(status.error()));
              return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
            });
}

}  // namespace vorn::commands
