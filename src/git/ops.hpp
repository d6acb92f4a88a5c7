#pragma once
// What every command that changes history, refs or the stash asks first: whether the
// repository is free for it.

#include <optional>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::ops {

// Nothing when the repository is idle; else the refusal code that makes it busy:
// `operationInProgress` while a merge, rebase, cherry-pick or revert is paused (the
// index is then not read), else `unresolvedConflicts` for any index entry at a stage
// other than 0. An unreadable index is `repoRead`. Changes nothing.
Result<std::optional<ErrorCode>> check_idle(git_repository* repo);

// check_idle() as a guard: a busy repository becomes the refusal with its code.
Status require_idle(git_repository* repo);

}  // namespace vorn::git::ops
