// The work tree's status.

#include "commands/command.hpp"
#include "git/status/status.hpp"

namespace vorn::commands {

void add_status_commands(TableBuilder& table) {
  // Read-only: opened without the operation lock, and git's index is never written
  // (nor its lock taken), so a git the user runs meanwhile is never in its way.
  table.add("get_status", Mode::blocking, needs(), keys("path"), [](Repo& repo) -> Result<JsonText> {
    auto status = git::status::read_status(repo.path);
    if (!status) return std::unexpected(std::move(status.error()));
    return JsonText{git::to_json_text(std::move(*status))};
  });
}

}  // namespace vorn::commands
