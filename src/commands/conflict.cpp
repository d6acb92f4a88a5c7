// Resolving conflicted files: reading one as regions, writing the chosen regions
// back, taking a whole side and marking files resolved.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "git/conflicts/conflict.hpp"
#include "file_menu/mark_resolved.hpp"
#include "git/conflicts/resolve_regions.hpp"
#include "git/conflicts/take_side.hpp"

namespace vorn::commands {
namespace {

Result<JsonText> conflict_status_answer(Result<git::RepoStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
}

}  // namespace

void add_conflict_commands(TableBuilder& table) {
  table.add("read_conflict_file", Mode::blocking, keys("path", "file"),
            [](std::string path, std::string file) { return conflict::read_conflict_file(path, file); });
  table.add("resolve_regions", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, conflict::ResolveRegionsRequest req, State<RepoLocks> locks) {
              return conflict_status_answer(conflict::resolve_regions(*locks, path, req));
            });
  table.add("take_side", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, conflict::TakeSideRequest req, State<RepoLocks> locks) {
              return conflict_status_answer(conflict::take_side(*locks, path, req));
            });
  table.add("mark_resolved", Mode::blocking, keys("path", "paths", "locks"),
            [](std::string path, std::vector<std::string> paths, State<RepoLocks> locks) {
              return conflict_status_answer(file_menu::mark_resolved(*locks, path, paths));
            });
}

}  // namespace vorn::commands
