/*
 * Moves a local branch forward to a descendant commit, after proving that its present commit is an
 * ancestor of the target. Both ends are resolved to ids once, and the later git command is given
 * those ids. HEAD then picks the route: the checked-out branch needs its work tree updated, so it
 * goes through a merge inside the stash, while another branch is just a ref to rewrite.
 */
#include "git/branch/fast_forward.hpp"

#include <nlohmann/json.hpp>

#include "git/ancestry/ancestry.hpp"
#include "git/commit/autostash.hpp"
#include "git/run/cli.hpp"
#include "git/branch/drop_options.hpp"
#include "git/refs/refs.hpp"
#include "git/branch/remote_checkout.hpp"
#include "git/store/repo.hpp"
#include "base/fields.hpp"
#include "git/ops/branch_free.hpp"

namespace vorn::git::ops {

void from_json(const nlohmann::json& value, FastForwardRequest& request) {
  using fields::or_throw;
  // The position of a key in this list is the index used to read it below.
  auto f = or_throw(fields::Record::read(value, {"branch", "to", "stash"}, "a request object"));
  request = {or_throw(f.string(0)), or_throw(f.string(1)), or_throw(f.boolean(2))};
}

Status check_fast_forward(const FastForwardRequest& req) {
  // The target comes first, so its error is the one reported when both fields are bad.
  if (auto checked = refs::check_revision(req.to); !checked) return checked;
  if (auto branch = local_branch_ref(req.branch); !branch) return std::unexpected(std::move(branch.error()));
  return {};
}

Result<OpResult> fast_forward(const LockedRepo& locked, const FastForwardRequest& req) {
  const std::string& path = locked.folder;
  const RepositoryPtr& repo = locked.handle;
  auto branch = local_branch_ref(req.branch);
  if (!branch) return std::unexpected(std::move(branch.error()));
  if (auto idle = require_idle(repo.get()); !idle) return std::unexpected(std::move(idle.error()));
  auto old_id = resolve_commit(repo.get(), *branch);
  if (!old_id) return std::unexpected(std::move(old_id.error()));
  auto new_id = resolve_commit(repo.get(), req.to);
  if (!new_id) return std::unexpected(std::move(new_id.error()));
  auto ancestor = is_ancestor(repo.get(), *old_id, *new_id);
  if (!ancestor) return std::unexpected(std::move(ancestor.error()));
  if (!*ancestor) return std::unexpected(CommandError::refused(ErrorCode::notFastForward));
  auto head = head_branch_ref(repo.get());
  if (!head) return std::unexpected(std::move(head.error()));

  // git gets the id that passed the ancestor test, not `req.to`, which could name another commit
  // by the time git runs.
  const std::string target = new_id->hex();
  // Stays empty on the update-ref route, where `req.stash` plays no part.
  std::optional<std::string> kept;
  if (*head && same_name(*branch, std::move(**head))) {
    auto stashed = run_with_autostash(path, req.stash, "fast-forward", [&]() {
      // --no-autostash turns off git's own stashing, which the user's configuration may enable, so
      // that run_with_autostash is the one place that stashes.
      return cli::succeeded(cli::collect({.folder = path,
                                          .args = {"merge", "--ff-only", "--no-autostash", "--", target},
                                          .input = "",
                                          .failure = cli::worktree_failure}));
    });
    if (!stashed) return std::unexpected(std::move(stashed.error()));
    kept = std::move(*stashed);
  } else {
    // Another branch moves without touching the work tree, and only from the value read.
    if (auto free = squash::ensure_branch_free(repo.get(), *branch); !free) return std::unexpected(std::move(free.error()));
    // The trailing old id makes git refuse the update if the branch has moved since it was
    // resolved above.
    if (auto moved = cli::collect({.folder = path,
                                   .args = {"update-ref", "-m", "VORN: fast-forward", *branch, target, old_id->hex()},
                                   .input = "",
                                   .failure = cli::worktree_failure});
        !moved)
      return std::unexpected(std::move(moved.error()));
  }
  return op_result_settled(path, std::move(kept));
}

}  // namespace vorn::git::ops
