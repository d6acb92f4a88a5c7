// The work tree's status.

#include "commands/command.hpp"
#include "git/read/index_refresh.hpp"
#include "git/read/status.hpp"

namespace vorn::commands {

void add_status_commands(TableBuilder& table) {
  // Read-only: opened without the operation lock.
  table.add("get_status", Mode::blocking, needs(), keys("path", "locks"),
            [](Repo& repo, State<RepoLocks> locks) -> Result<JsonText> {
    const std::string& path = repo.path;
    auto status = git::status::read_status(path);
    if (!status) return std::unexpected(std::move(status.error()));
    // A cut list does not name every changed file: the refresh cannot tell a file that
    // changed from one whose record only went stale, and waits for a complete status.
    if (!status->truncated) {
      std::vector<std::string> changed;
      for (const auto& change : status->unstaged) changed.push_back(change.path);
      git::index_refresh::Refresher::shared().after_status(locks.shared(), path, std::move(changed));
    }
    return JsonText{git::to_json_text(std::move(*status))};
  });
}

}  // namespace vorn::commands
