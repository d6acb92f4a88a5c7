/*
 * Sets or removes the upstream of a local branch by running git's branch command. The check
 * functions judge names without a repository; set_upstream and unset_upstream then take a
 * LockedRepo, screen the branch again, require an idle repository and an existing branch, and run
 * git. screen_branch supplies the full ref name that the lookups use, while git is given the short
 * name.
 */
#include "git/sync/upstreams.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/branch/branches.hpp"
#include "git/refs/refs.hpp"
#include "git/remotes/remote_config.hpp"
#include "base/fields.hpp"
#include "git/remotes/upstream.hpp"

namespace vorn::git::upstreams {
namespace {

// The checks that need no repository: a usable name that makes a valid branch ref.
Result<std::string> screen_branch(const std::string& branch) {
  // Git reads "@" as HEAD, and the commands below pass the short name, so it would not mean
  // refs/heads/@.
  if (branch == "@" || branch.starts_with('-'))
    return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  std::string full = "refs/heads/" + branch;
  if (auto valid = refs::check_revision(full); !valid) return std::unexpected(std::move(valid.error()));
  return full;
}

// The idle repository and the branch, which must exist.
Status require_branch(const LockedRepo& repo, const std::string& full) {
  // The idle test comes first, so a busy repository is reported before a missing branch.
  if (auto idle = ops::require_idle(repo); !idle) return idle;
  auto exists = refs::ref_exists(repo.handle.get(), full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch));
  return {};
}

}  // namespace

void from_json(const nlohmann::json& value, SetUpstreamRequest& request) {
  using fields::or_throw;
  // A value that is no object is turned away before its fields are read. The braces below follow
  // the member order of SetUpstreamRequest.
  if (!value.is_object()) throw std::invalid_argument(fields::not_a("struct SetUpstreamRequest"));
  request = {or_throw(fields::string(value, "branch")), or_throw(fields::string(value, "upstream"))};
}

// The upstream's form is judged before its prefix, so a malformed name is reported as such.
// set_upstream does not repeat the prefix test and relies on this having run.
Status check_set_upstream(const SetUpstreamRequest& request) {
  if (auto full = screen_branch(request.branch); !full) return std::unexpected(std::move(full.error()));
  if (auto valid = refs::check_revision(request.upstream); !valid) return valid;
  if (!request.upstream.starts_with("refs/remotes/"))
    return std::unexpected(CommandError::refused(ErrorCode::upstreamNotRemote));
  return {};
}

Status check_unset_upstream(const std::string& branch) {
  if (auto full = screen_branch(branch); !full) return std::unexpected(std::move(full.error()));
  return {};
}

Result<ops::OpResult> set_upstream(const LockedRepo& repo, const SetUpstreamRequest& request) {
  const std::string& path = repo.folder;
  auto full = screen_branch(request.branch);
  if (!full) return std::unexpected(std::move(full.error()));
  if (auto found = require_branch(repo, *full); !found) return std::unexpected(std::move(found.error()));
  // Looking the ref up first gives a missing remote branch its own refusal, noSuchRemoteBranch,
  // instead of git's error text.
  auto exists = refs::ref_exists(repo.handle.get(), request.upstream);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchRemoteBranch));
  // The upstream is joined to its option with '=', so it stays one argument, and "--" marks what
  // follows as a branch name.
  if (auto set = remotes::run_remote_command(
          path, {"branch", "--set-upstream-to=" + request.upstream, "--", request.branch}, {});
      !set)
    return std::unexpected(std::move(set.error()));
  return ops::op_result(path, std::nullopt);
}

Result<ops::OpResult> unset_upstream(const LockedRepo& repo, const std::string& branch) {
  const std::string& path = repo.folder;
  auto full = screen_branch(branch);
  if (!full) return std::unexpected(std::move(full.error()));
  if (auto found = require_branch(repo, *full); !found) return std::unexpected(std::move(found.error()));
  // Three outcomes are told apart: a failed lookup passes its error on, an empty result is refused
  // as noUpstream, and a found upstream lets the command run.
  auto upstream = squash::upstream_of(path, *full);
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  if (!*upstream) return std::unexpected(CommandError::refused(ErrorCode::noUpstream));
  if (auto unset = remotes::run_remote_command(path, {"branch", "--unset-upstream", "--", branch}, {}); !unset)
    return std::unexpected(std::move(unset.error()));
  return ops::op_result(path, std::nullopt);
}

}  // namespace vorn::git::upstreams
