#pragma once
// Whether the index holds what HEAD holds, answered from the index file and HEAD's
// trees as git's cached diff answers it, without starting git: before a commit, on
// every commit.

#include <optional>

struct git_repository;

namespace vorn::git::staged {

// True when nothing is staged against HEAD: the index's entries are HEAD's files with
// their modes and ids, an entry at a conflict stage counting as a change and an entry
// only intended to be added as no entry. Where the index's cache-tree still knows a
// folder's tree and it is HEAD's, the folder's entries are taken as HEAD's without
// reading them one by one, as git takes them; the walk stops at the first difference.
// None when this reader does not take the index whole (a split or sparse index,
// another index file named in the environment, a damaged file) or cannot read HEAD's
// trees in git's order, so that git answers.
std::optional<bool> nothing_staged(git_repository* repo);

}  // namespace vorn::git::staged
