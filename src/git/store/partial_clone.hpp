#pragma once
// Whether a repository is a partial clone: there git would fetch missing blobs from
// the promisor remote on demand, so rename and copy searches keep to exact matches.

struct git_repository;

namespace vorn::git::squash {

// True when the configuration sets "extensions.partialClone" (any value, even an
// empty one) or some "remote.<name>.promisor" is true (a key without a value counts
// as true, a value that is no boolean is passed over). Reads configuration only;
// an unreadable configuration answers false.
bool is_partial_clone(git_repository* repo);

}  // namespace vorn::git::squash
