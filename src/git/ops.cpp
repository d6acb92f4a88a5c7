/*
 * Decides whether a repository is free for a command that changes it. The paused-operation test
 * comes first and the index is loaded only once it passes; the guard turns a found code into a
 * refusal and hands a failed check on as it is.
 */
#include "git/ops.hpp"

#include <git2.h>

#include "git/handles.hpp"
#include "git/library.hpp"
#include "git/status.hpp"

namespace vorn::git::ops {

Result<std::optional<ErrorCode>> check_idle(git_repository* repo) {
  if (status::operation_in_progress(git_repository_path(repo))) return ErrorCode::operationInProgress;
  // A repository without an index file reads as an empty index.
  IndexPtr index;
  if (git_repository_index(out(index), repo) != 0) return std::unexpected(library_failure());
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    if (git_index_entry_stage(git_index_get_byindex(index.get(), i)) != 0) return ErrorCode::unresolvedConflicts;
  }
  return std::nullopt;
}

Status require_idle(git_repository* repo) {
  auto idle = check_idle(repo);
  if (!idle) return std::unexpected(idle.error());
  // The first star opens the result, the second the optional inside it, which holds a code here.
  if (*idle) return std::unexpected(CommandError::refused(**idle));
  return {};
}

}  // namespace vorn::git::ops
