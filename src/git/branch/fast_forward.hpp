#pragma once
// Moving a local branch forward to a commit that contains it: the checked-out branch
// with git's fast-forward-only merge (inside the automatic stash when asked), any
// other branch with one update-ref that names the branch's old value.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::ops {

struct FastForwardRequest {
  std::string branch;  // without "refs/heads/"
  std::string to;      // a full ref name or a commit id
  bool stash = false;
  bool operator==(const FastForwardRequest&) const = default;
};
// {"branch", "to", "stash"} (other keys ignored) or an array in that order; a missing
// field or a wrong type throws std::invalid_argument.
void from_json(const nlohmann::json& value, FastForwardRequest& request);

// The target and the branch name, checked before the lock is waited for.
Status check_fast_forward(const FastForwardRequest& req);
// Under the repository's lock; `notFastForward` unless the branch's commit is an
// ancestor of the target (or is it).
Result<OpResult> fast_forward(const LockedRepo& repo, const FastForwardRequest& req);

}  // namespace vorn::git::ops
