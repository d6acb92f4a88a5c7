// Checking out, creating, renaming and deleting local branches. Each answers the
// OpResult read under the repository's lock.

#include <string>

#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/branch/branches.hpp"

namespace vorn::commands {

void add_branch_commands(TableBuilder& table) {
  // Shared by all four commands: the wrapper takes the operation lock and opens the repository
  // before the body runs, so repo.locked() relies on both. If either step fails, that error is
  // answered and the body is skipped.
  const Needs locked = needs(Need::lock, Need::open);
  table.add("checkout", Mode::blocking, locked, keys("path", "req"),
            [](Repo& repo, git::ops::CheckoutRequest req) { return op_answer(git::ops::checkout(repo.locked(), req)); });
  // The check sees only the request, as the repository is not yet prepared. A request it refuses
  // is answered at once, without waiting for a lock that another operation may hold; the request
  // itself stays in place for the body.
  table.add("create_branch", Mode::blocking, locked, keys("path", "req"),
            check_first([](const Repo&,
                           const git::ops::CreateBranchRequest& req) { return git::ops::check_create_branch(req); },
                        [](Repo& repo, git::ops::CreateBranchRequest req) {
                          return op_answer(git::ops::create_branch(repo.locked(), req));
                        }));
  table.add("rename_branch", Mode::blocking, locked, keys("path", "req"),
            [](Repo& repo, git::ops::RenameBranchRequest req) {
              return op_answer(git::ops::rename_branch(repo.locked(), req));
            });
  table.add("delete_branch", Mode::blocking, locked, keys("path", "req"),
            [](Repo& repo, git::ops::DeleteBranchRequest req) {
              return op_answer(git::ops::delete_branch(repo.locked(), req));
            });
}

}  // namespace vorn::commands
