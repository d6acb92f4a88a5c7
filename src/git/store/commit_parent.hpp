#pragma once
// What a command needs of a commit's header without loading more: its tree's id, its
// first parent's id, and whether the object database holds an object at all (a
// shallow clone lacks the parents of its boundary commits).

#include <optional>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"

namespace vorn::git {

ObjectId commit_tree_id(const CommitPtr& commit);

// The first parent as the commit's header names it; none for a root commit.
std::optional<ObjectId> first_parent_id(const CommitPtr& commit);

// Whether the repository's object database holds the object; repoRead when it cannot
// be asked.
Result<bool> has_object(const RepositoryPtr& repo, const ObjectId& id);

}  // namespace vorn::git
