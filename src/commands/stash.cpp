// The stash list and the commands that change it, and taking back a stash pop that
// stopped on conflicts. Each changing command answers the OpResult read under the
// repository's lock.

#include <string>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "file_menu/repo_files.hpp"
#include "git/commit/restore_pop.hpp"
#include "git/commit/stash_ops.hpp"

namespace vorn::commands {

void add_stash_commands(TableBuilder& table) {
  table.add("list_stashes", Mode::blocking, keys("path"), [](std::string path) -> Result<JsonText> {
    auto listed = git::ops::list_stashes(path);
    if (!listed) return std::unexpected(std::move(listed.error()));
    return JsonText{std::move(*listed)};
  });
  table.add("stash_save", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::StashSaveRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::stash_save(*locks, path, req));
            });
  table.add("stash_files", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::StashFilesRequest req, State<RepoLocks> locks) -> Result<JsonText> {
              if (auto checked = file_menu::check_repo_paths(req.paths); !checked)
                return std::unexpected(std::move(checked.error()));
              return op_answer(git::ops::stash_files(*locks, path, req.paths));
            });
  table.add("stash_apply", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::StashApplyRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::stash_apply(*locks, path, req));
            });
  table.add("stash_drop", Mode::blocking, keys("path", "sha", "locks"),
            [](std::string path, std::string sha, State<RepoLocks> locks) {
              return op_answer(git::ops::stash_drop(*locks, path, sha));
            });
  table.add("restore_pop", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::RestoreRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::restore_pop(*locks, path, req));
            });
}

}  // namespace vorn::commands
