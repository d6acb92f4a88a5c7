#pragma once
// The small shared lookups of squashing and rewriting: message clean-up, git's own
// ancestor test, rev-list output, a branch's remote-tracking upstream, the display form
// of a ref name, and the branch HEAD is on.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/store/oid.hpp"
#include "git/remotes/upstream.hpp"

struct git_repository;

namespace vorn::git::squash {

// Trailing spaces, tabs and carriage returns cut from every line, blank lines at both
// ends dropped, runs of blank lines inside made one; every kept line ends in "\n".
std::string clean_message(std::string_view text);

// git merge-base --is-ancestor a b: exit 0 true, exit 1 false; any other outcome
// (128 for an unknown revision) is the runner's error.
Result<bool> is_ancestor(const std::filesystem::path& dir, std::string_view a, std::string_view b);

// One id a line, surrounding white space trimmed, an empty piece after the last line
// feed ignored; anything else is `repoRead` "unexpected rev-list output".
Result<std::vector<ObjectId>> parse_rev_list(std::string_view output);

// The ref's upstream when it is a remote-tracking branch that exists; none for a local
// branch as upstream or a pruned one.
Result<std::optional<UpstreamRecord>> remote_upstream(git_repository* repo, const std::filesystem::path& dir,
                                                      std::string_view ref);
// The same from upstream_of's answer, asked for elsewhere (while other reads ran).
Result<std::optional<UpstreamRecord>> remote_upstream(git_repository* repo,
                                                      Result<std::optional<UpstreamRecord>> upstream);

// The display form of a full ref name: "refs/heads/", "refs/remotes/" and "refs/tags/"
// dropped, only "refs/" for notes, bisect, worktree and rewritten refs, a work tree's
// qualifier dropped; other names whole. Invalid UTF-8 is replaced.
std::string short_ref_name(std::string_view ref);

// Refuses `branchCheckedOut` when HEAD here names the ref (also unborn), else what
// ensure_branch_free answers.
Status ensure_branch_not_checked_out(git_repository* repo, std::string_view full_ref);

// The branch HEAD is on and its commit: `headDetached` and `headUnborn` refused,
// library failures `repoRead`.
struct HeadBranch {
  std::string ref;  // full ref name as stored
  ObjectId tip;
};
Result<HeadBranch> head_branch(git_repository* repo);

}  // namespace vorn::git::squash
