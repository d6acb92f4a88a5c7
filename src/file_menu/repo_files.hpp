#pragma once
// Services the file commands share: the check of repository-relative paths from the
// page, the commit lookup with the program's own refusals, and a removal that gets
// past a read-only file.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"

namespace vorn::file_menu {

// A non-empty list (else noPaths) of paths that each pass paths::check_relative (its
// refusal, first failing path first) and then each have no empty and no "." part
// between separators ('/' and '\' both separate here): else pathOutsideRepo.
Status check_repo_paths(const std::vector<std::string>& paths);

// The commit with that id: noSuchCommit when there is none or the object is not a
// commit (a tag is not followed); repoRead when the lookup itself fails.
Result<git::CommitPtr> find_commit(const git::RepositoryPtr& repo, const git::ObjectId& id);

// Removes the file (or link, not followed). A missing path counts as removed. When
// the system refuses with a permission error, the entry's write permission is given
// back and the removal tried once more. Any other failure is answered unchanged.
std::error_code remove_file_forced(const std::filesystem::path& path);

}  // namespace vorn::file_menu
