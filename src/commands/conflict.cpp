// Resolving conflicted files: reading one as regions, writing the chosen regions
// back, taking a whole side and marking files resolved.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "commands/command.hpp"
#include "git/conflicts/conflict.hpp"
#include "file_menu/mark_resolved.hpp"
#include "git/conflicts/resolve_regions.hpp"
#include "git/conflicts/take_side.hpp"

namespace vorn::commands {
namespace {

// Registers the commands that read and settle conflicted files. Each one checks its paths through
// check_first before its body runs. Reading needs the repository opened but not locked, while the
// commands that change something take the lock and work through repo.locked(). Those share one
// ending: the repository status they get back, or its error, is turned into the answer by the
// helper here, so the caller receives the state after the change.
Result<JsonText> conflict_status_answer(Result<git::RepoStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return JsonText{git::to_json_text(std::move(*status))};
}

}  // namespace

void add_conflict_commands(TableBuilder& table) {
  // Read-only: opened without the operation lock.
  table.add("read_conflict_file", Mode::blocking, needs(Need::open), keys("path", "file"),
            check_first([](const Repo&, const std::string& file) { return paths::check_relative(file); },
                        [](Repo& repo, std::string file) {
                          // The read works from the path alone, so the opened handle is released
                          // first instead of being held during it.
                          repo.handle.reset();
                          return conflict::read_checked_conflict_file(repo.path, file);
                        }));
  // The check sees the request by const reference and the body then receives it by value, so both
  // lambdas must list the same arguments in the same order.
  table.add("resolve_regions", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const conflict::ResolveRegionsRequest& req) { return paths::check_relative(req.file); },
                        [](Repo& repo, conflict::ResolveRegionsRequest req) {
                          return conflict_status_answer(conflict::resolve_regions(repo.locked(), req));
                        }));
  table.add("take_side", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&,
                           const conflict::TakeSideRequest& req) { return conflict::check_conflict_paths(req.paths); },
                        [](Repo& repo, conflict::TakeSideRequest req) {
                          return conflict_status_answer(conflict::take_side(repo.locked(), req));
                        }));
  // Takes the bare list of paths rather than a request object, under the same path check as
  // take_side.
  table.add("mark_resolved", Mode::blocking, needs(Need::lock, Need::open), keys("path", "paths"),
            check_first([](const Repo&,
                           const std::vector<std::string>& paths) { return conflict::check_conflict_paths(paths); },
                        [](Repo& repo, std::vector<std::string> paths) {
                          return conflict_status_answer(file_menu::mark_resolved(repo.locked(), paths));
                        }));
}

}  // namespace vorn::commands
