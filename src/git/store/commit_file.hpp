#pragma once
// A file as one commit stored it, read in-process: the commit, the tree entry at a
// path, the object's size from its header, and its bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"

namespace vorn::git {

// The commit with that id; nothing when there is no such object or it is no commit
// (a tag is not followed). A failure of the lookup itself is repoRead.
Result<std::optional<CommitPtr>> lookup_commit(const RepositoryPtr& repo, const ObjectId& id);

struct TreeEntry {
  std::uint32_t mode = 0;  // 0100644, 0100755, 0120000, 040000 or 0160000
  ObjectId id;
};

// The entry at the path ('/' separates its parts) in the commit's tree; nothing when
// there is none. Reading the tree or walking it fails with repoRead.
Result<std::optional<TreeEntry>> entry_at(const CommitPtr& commit, const std::string& path);

// The object's size from its header, without loading it; nothing when the object is
// missing.
Result<std::optional<std::uint64_t>> object_size(const RepositoryPtr& repo, const ObjectId& id);

// The blob's bytes as stored: no filters, no line-ending conversion.
Result<std::string> read_blob(const RepositoryPtr& repo, const ObjectId& id);

}  // namespace vorn::git
