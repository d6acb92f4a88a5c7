/*
 * Builds the full ref of a local branch and compares a branch's configured upstream with a given
 * ref; both turn bad names away before a repository is opened.
 */
#include "git/remote_checkout.hpp"

#include <git2.h>

#include "git/library.hpp"
#include "git/refs.hpp"
#include "git/repo.hpp"

namespace vorn::git::ops {

Result<std::string> local_branch_ref(std::string_view name) {
  // Tested on the short name, because "refs/heads/@" and "refs/heads/-x" both pass git's rules for
  // full names.
  if (name == "@" || name.starts_with('-')) return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  std::string ref = "refs/heads/" + std::string(name);
  if (auto checked = refs::check_revision(ref); !checked) return std::unexpected(std::move(checked.error()));
  return ref;
}

Result<bool> tracks_remote(const std::filesystem::path& folder, std::string_view branch_ref,
                           std::string_view remote_ref) {
  init_library();
  const std::string branch(branch_ref);
  int valid = 0;
  if (branch.find('\0') != std::string::npos || git_reference_name_is_valid(&valid, branch.c_str()) != 0 || !valid)
    return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  auto repo = repo::open_with_options(folder, false);
  if (!repo) return std::unexpected(std::move(repo.error()));
  git_buf upstream = GIT_BUF_INIT;
  const bool found = git_branch_upstream_name(&upstream, repo->get(), branch.c_str()) == 0;
  // Compared before the buffer is disposed, since the view points into it; without an upstream it
  // is not looked at.
  const bool same = found && std::string_view(upstream.ptr, upstream.size) == remote_ref;
  git_buf_dispose(&upstream);
  return same;
}

}  // namespace vorn::git::ops
