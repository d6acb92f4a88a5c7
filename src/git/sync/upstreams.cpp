#include "git/sync/upstreams.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "git/branch/branches.hpp"
#include "git/read/refs.hpp"
#include "git/remotes/remote_config.hpp"
#include "base/fields.hpp"
#include "git/remotes/upstream.hpp"

namespace vorn::git::upstreams {
namespace {

// The checks that need no repository: a usable name that makes a valid branch ref.
Result<std::string> screen_branch(const std::string& branch) {
  if (branch == "@" || branch.starts_with('-'))
    return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  std::string full = "refs/heads/" + branch;
  if (auto valid = refs::check_revision(full); !valid) return std::unexpected(std::move(valid.error()));
  return full;
}

// The lock, the repository and the branch, which must exist.
Result<ops::RefScope> enter_with_branch(RepoLocks& locks, const std::string& path, const std::string& full) {
  auto scope = ops::enter_ref_scope(locks, path);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto exists = refs::ref_exists(scope->repo.get(), full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch));
  return scope;
}

}  // namespace

void from_json(const nlohmann::json& value, SetUpstreamRequest& request) {
  using fields::or_throw;
  if (!value.is_object()) throw std::invalid_argument(fields::not_a("struct SetUpstreamRequest"));
  request = {or_throw(fields::string(value, "branch")), or_throw(fields::string(value, "upstream"))};
}

Result<ops::OpResult> set_upstream(RepoLocks& locks, const std::string& path, const SetUpstreamRequest& request) {
  auto full = screen_branch(request.branch);
  if (!full) return std::unexpected(std::move(full.error()));
  if (auto valid = refs::check_revision(request.upstream); !valid) return std::unexpected(std::move(valid.error()));
  if (!request.upstream.starts_with("refs/remotes/"))
    return std::unexpected(CommandError::refused(ErrorCode::upstreamNotRemote));
  auto scope = enter_with_branch(locks, path, *full);
  if (!scope) return std::unexpected(std::move(scope.error()));
  auto exists = refs::ref_exists(scope->repo.get(), request.upstream);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchRemoteBranch));
  scope->repo.reset();
  if (auto set = remotes::run_remote_command(
          path, {"branch", "--set-upstream-to=" + request.upstream, "--", request.branch}, {});
      !set)
    return std::unexpected(std::move(set.error()));
  return ops::op_result(path, std::nullopt);
}

Result<ops::OpResult> unset_upstream(RepoLocks& locks, const std::string& path, const std::string& branch) {
  auto full = screen_branch(branch);
  if (!full) return std::unexpected(std::move(full.error()));
  auto scope = enter_with_branch(locks, path, *full);
  if (!scope) return std::unexpected(std::move(scope.error()));
  scope->repo.reset();
  auto upstream = squash::upstream_of(path, *full);
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  if (!*upstream) return std::unexpected(CommandError::refused(ErrorCode::noUpstream));
  if (auto unset = remotes::run_remote_command(path, {"branch", "--unset-upstream", "--", branch}, {}); !unset)
    return std::unexpected(std::move(unset.error()));
  return ops::op_result(path, std::nullopt);
}

}  // namespace vorn::git::upstreams
