#pragma once
// Setting and removing a local branch's upstream through git's "branch" command,
// under the repository's lock.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/ops/ops.hpp"
#include "git/store/locked.hpp"

namespace vorn::git::upstreams {

struct SetUpstreamRequest {
  std::string branch;    // without "refs/heads/"
  std::string upstream;  // a full name under "refs/remotes/"
  bool operator==(const SetUpstreamRequest&) const = default;
};
void from_json(const nlohmann::json& value, SetUpstreamRequest& request);

// The refusals that need no repository, told even while the lock is held elsewhere.
Status check_set_upstream(const SetUpstreamRequest& request);
Status check_unset_upstream(const std::string& branch);

Result<ops::OpResult> set_upstream(const LockedRepo& repo, const SetUpstreamRequest& request);
Result<ops::OpResult> unset_upstream(const LockedRepo& repo, const std::string& branch);

}  // namespace vorn::git::upstreams
