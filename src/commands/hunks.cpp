// Staging, unstaging and discarding one hunk of a file's diff. Each takes the
// repository's lock and answers the status read under it.

#include "commands/command.hpp"
#include "git/staging/stage_hunk.hpp"

namespace vorn::commands {

namespace {

auto hunk_command(git::stage::HunkAction action) {
  return check_first(
      [action](const Repo&, const git::stage::HunkRequest& req) { return git::stage::check_hunk(req, action); },
      [action](Repo& repo, git::stage::HunkRequest req) -> Result<JsonText> {
        auto status = git::stage::apply_hunk(repo.locked(), req, action);
        if (!status) return std::unexpected(std::move(status.error()));
        return JsonText{git::to_json_text(std::move(*status))};
      });
}

}  // namespace

void add_hunk_commands(TableBuilder& table) {
  using git::stage::HunkAction;
  const Needs locked = needs(Need::lock, Need::open);
  table.add("stage_hunk", Mode::blocking, locked, keys("path", "req"), hunk_command(HunkAction::stage));
  table.add("unstage_hunk", Mode::blocking, locked, keys("path", "req"), hunk_command(HunkAction::unstage));
  table.add("discard_hunk", Mode::blocking, locked, keys("path", "req"), hunk_command(HunkAction::discard));
}

}  // namespace vorn::commands
