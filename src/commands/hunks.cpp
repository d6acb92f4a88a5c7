// Staging, unstaging and discarding one hunk of a file's diff. Each takes the
// repository's lock and answers the status read under it.

#include "commands/command.hpp"
#include "git/staging/stage_hunk.hpp"

namespace vorn::commands {

namespace {

auto hunk_command(git::stage::HunkAction action) {
  return [action](std::string path, git::stage::HunkRequest req, State<RepoLocks> locks) -> Result<JsonText> {
    auto status = git::stage::apply_hunk(*locks, path, req, action);
    if (!status) return std::unexpected(std::move(status.error()));
    return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
  };
}

}  // namespace

void add_hunk_commands(TableBuilder& table) {
  using git::stage::HunkAction;
  table.add("stage_hunk", Mode::blocking, keys("path", "req", "locks"), hunk_command(HunkAction::stage));
  table.add("unstage_hunk", Mode::blocking, keys("path", "req", "locks"), hunk_command(HunkAction::unstage));
  table.add("discard_hunk", Mode::blocking, keys("path", "req", "locks"), hunk_command(HunkAction::discard));
}

}  // namespace vorn::commands
