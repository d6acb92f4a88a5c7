// Checking out, creating, renaming and deleting local branches. Each answers the
// OpResult read under the repository's lock.

#include <string>

#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/branch/branches.hpp"

namespace vorn::commands {

void add_branch_commands(TableBuilder& table) {
  table.add("checkout", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::CheckoutRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::checkout(*locks, path, req));
            });
  table.add("create_branch", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::CreateBranchRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::create_branch(*locks, path, req));
            });
  table.add("rename_branch", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::RenameBranchRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::rename_branch(*locks, path, req));
            });
  table.add("delete_branch", Mode::blocking, keys("path", "req", "locks"),
            [](std::string path, git::ops::DeleteBranchRequest req, State<RepoLocks> locks) {
              return op_answer(git::ops::delete_branch(*locks, path, req));
            });
}

}  // namespace vorn::commands
