// Applying one commit onto the checked-out branch (revert, cherry-pick) and
// continuing, skipping or aborting a paused operation. Each answers the OpResult read
// under the repository's lock.

#include <string>

#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/commit/apply_commit.hpp"
#include "git/commit/paused_step.hpp"
#include "git/store/oid.hpp"

namespace vorn::commands {

void add_operation_commands(TableBuilder& table) {
  // The id is checked under the lock and before the open, so a malformed id is
  // refused before a folder that is no repository, and a busy repository is waited for.
  const auto check_id = [](const Repo&, const git::ops::PickRequest& req) -> Status {
    if (auto id = git::parse_sha(req.sha); !id) return std::unexpected(std::move(id.error()));
    return {};
  };
  table.add("revert", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_under_lock(check_id, [](Repo& repo, git::ops::PickRequest req) {
              return op_answer(
                  git::ops::run_commit_op(repo.locked(), req.sha, req.stash, "revert", {"revert", "--no-edit"}));
            }));
  table.add("cherry_pick", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_under_lock(check_id, [](Repo& repo, git::ops::PickRequest req) {
              return op_answer(git::ops::run_commit_op(repo.locked(), req.sha, req.stash, "cherry-pick", {"cherry-pick"}));
            }));
  table.add("continue_op", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ops::ContinueRequest& req) { return git::ops::check_continue(req); },
                        [](Repo& repo, git::ops::ContinueRequest req) {
                          return op_answer(git::ops::continue_op(repo.locked(), req));
                        }));
  table.add("skip_op", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ops::PopStashRequest& req) { return git::ops::check_pop_stash(req); },
                        [](Repo& repo, git::ops::PopStashRequest req) {
                          return op_answer(git::ops::skip_op(repo.locked(), req));
                        }));
  table.add("abort_op", Mode::blocking, needs(Need::lock, Need::open), keys("path", "req"),
            check_first([](const Repo&, const git::ops::PopStashRequest& req) { return git::ops::check_pop_stash(req); },
                        [](Repo& repo, git::ops::PopStashRequest req) {
                          return op_answer(git::ops::abort_op(repo.locked(), req));
                        }));
}

}  // namespace vorn::commands
