#pragma once
// Taking back a stash pop or apply that stopped on conflicts: what the pop wrote goes
// back to HEAD, everything else stays, and the stash's untracked files that came back
// unchanged are removed again, so that the stash (still listed) can be applied later.

#include <string>

#include "base/error.hpp"
#include "git/ops/ops.hpp"
#include "git/commit/stash_ops.hpp"

namespace vorn::git::ops {

// A malformed stash id is refused before the lock is waited for.
Status check_restore(const RestoreRequest& req);
// Under the repository's lock; nothing may be paused and the index must hold
// conflicts (`noConflictsToUndo`). The conflicted paths and, when the request names a
// listed stash, the paths its commit and its index commit change, go back to HEAD in
// the index and the work tree; such a path that is not conflicted and has unstaged
// changes refuses the whole with `localChanges` first. Staged and unstaged changes of
// other paths are kept. The stash entry is never removed.
Result<OpResult> restore_pop(const LockedRepo& locked, const RestoreRequest& req);

}  // namespace vorn::git::ops
