// Applying one commit onto the checked-out branch (revert, cherry-pick) and
// continuing, skipping or aborting a paused operation. Each answers the OpResult read
// under the repository's lock.

#include <string>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/commit/apply_commit.hpp"
#include "git/commit/paused_step.hpp"

namespace vorn::commands {

void add_operation_commands(TableBuilder& table) {
  table.add("revert", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::PickRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::run_commit_op(*locks, path, req.sha, req.stash, "revert", {"revert", "--no-edit"}));
            });
  table.add("cherry_pick", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::PickRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::run_commit_op(*locks, path, req.sha, req.stash, "cherry-pick", {"cherry-pick"}));
            });
  table.add("continue_op", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::ContinueRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::continue_op(*locks, path, req));
            });
  table.add("skip_op", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::PopStashRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::skip_op(*locks, path, req));
            });
  table.add("abort_op", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::PopStashRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::abort_op(*locks, path, req));
            });
}

}  // namespace vorn::commands
