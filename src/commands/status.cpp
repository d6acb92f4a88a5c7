// The work tree's status.

#include "commands/command.hpp"
#include "git/read/status.hpp"

namespace vorn::commands {

void add_status_commands(TableBuilder& table) {
  table.add("get_status", Mode::blocking, keys("path"), [](std::string path) -> Result<JsonText> {
    auto status = git::status::read_status(path);
    if (!status) return std::unexpected(std::move(status.error()));
    return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
  });
}

}  // namespace vorn::commands
