// Adding ignore rules to the repository's ".gitignore".

#include "commands/command.hpp"
#include "git/staging/ignore.hpp"

namespace vorn::commands {

void add_ignore_commands(TableBuilder& table) {
  table.add("ignore_files", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ignore::IgnoreRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              auto status = git::ignore::ignore_files(*locks, path, req);
              if (!status) return std::unexpected(std::move(status.error()));
              return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
            });
}

}  // namespace vorn::commands
