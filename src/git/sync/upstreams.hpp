#pragma once
// Setting and removing a local branch's upstream through git's "branch" command,
// under the repository's lock.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/read/ops.hpp"

namespace vorn::git::upstreams {

struct SetUpstreamRequest {
  std::string branch;    // without "refs/heads/"
  std::string upstream;  // a full name under "refs/remotes/"
  bool operator==(const SetUpstreamRequest&) const = default;
};
void from_json(const nlohmann::json& value, SetUpstreamRequest& request);

Result<ops::OpResult> set_upstream(RepoLocks& locks, const std::string& path, const SetUpstreamRequest& request);
Result<ops::OpResult> unset_upstream(RepoLocks& locks, const std::string& path, const std::string& branch);

}  // namespace vorn::git::upstreams
