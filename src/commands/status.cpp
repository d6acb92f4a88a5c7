// The work tree's status.

#include "commands/command.hpp"
#include "git/read/index_refresh.hpp"
#include "git/read/status.hpp"

namespace vorn::commands {

void add_status_commands(TableBuilder& table) {
  table.add("get_status", Mode::blocking, keys("path", "locks"),
            [](std::string path, State<RepoLocks> locks) -> Result<JsonText> {
    auto status = git::status::read_status(path);
    if (!status) return std::unexpected(std::move(status.error()));
    git::index_refresh::Refresher::shared().after_status(locks.shared(), path);
    return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
  });
}

}  // namespace vorn::commands
