// Whole files between the work tree and the index: staging, unstaging, discarding
// and restoring from a commit. Each takes the repository's lock and answers the
// status read under it.

#include <string>
#include <vector>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "file_menu/restore.hpp"
#include "git/staging/stage.hpp"

namespace vorn::commands {
namespace {

Result<JsonText> status_answer(Result<git::RepoStatus> status) {
  if (!status) return std::unexpected(std::move(status.error()));
  return JsonText{git::RepoStatus::write_ipc_body(std::move(*status))};
}

}  // namespace

void add_stage_commands(TableBuilder& table) {
  using Paths = std::vector<std::string>;
  table.add("stage_files", Mode::blocking, keys("path", "paths", "locks"),
            [](std::string path, Paths paths, State<RepoLocks> locks) {
              return status_answer(git::stage::stage_files(*locks, path, paths));
            });
  table.add("unstage_files", Mode::blocking, keys("path", "paths", "locks"),
            [](std::string path, Paths paths, State<RepoLocks> locks) {
              return status_answer(git::stage::unstage_files(*locks, path, paths));
            });
  table.add("stage_all", Mode::blocking, keys("path", "locks"), [](std::string path, State<RepoLocks> locks) {
    return status_answer(git::stage::stage_all(*locks, path));
  });
  table.add("unstage_all", Mode::blocking, keys("path", "locks"), [](std::string path, State<RepoLocks> locks) {
    return status_answer(git::stage::unstage_all(*locks, path));
  });
  table.add("discard_files", Mode::blocking, keys("path", "paths", "locks"),
            [](std::string path, Paths paths, State<RepoLocks> locks) {
              return status_answer(git::stage::discard_files(*locks, path, paths));
            });
  table.add("restore_files", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, file_menu::RestoreFilesRequest req, State<RepoLocks> locks) {
              return status_answer(file_menu::restore_files(*locks, path, req));
            });
}

}  // namespace vorn::commands
