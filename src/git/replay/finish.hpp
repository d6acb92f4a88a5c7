#pragma once
// The last step of a squash: the preview's commits written again with the user's
// message and this moment's committer, and the branch moved onto them in one guarded
// transaction; the repository's lock is held only for the second check and the move.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/squash/rewrite.hpp"
#include "git/store/oid.hpp"

struct git_repository;

namespace vorn::git {
class RepoTicket;
}

namespace vorn::git::squash {

struct FinishSquashRequest {
  std::string branch;
  std::string old;
  std::string head;
  std::string squashed;
  std::string landing;
  std::string message;
  bool allow_pushed = false;
  bool checked_out = false;
};
// All eight keys required; a missing key or a wrong type throws std::invalid_argument.
void from_json(const nlohmann::json& value, FinishSquashRequest& request);

struct FinishSquashResult {
  std::string head;
  std::string squashed;
  std::vector<RewrittenCommit> rewritten;
  std::optional<PushedBranch> pushed;
};
// {"head", "squashed", "rewritten", "pushed"}
void to_json(nlohmann::ordered_json& j, const FinishSquashResult& result);

// Opens the repository through the ticket, writes the new commits without the lock,
// then takes the lock and opens again to move the branch.
Result<FinishSquashResult> finish_squash(RepoTicket& repo, const FinishSquashRequest& request);

// The branch is where the preview saw it and checked out here exactly when
// `checked_out` says so; answers its full ref name. Changes nothing.
Result<std::string> verify_branch(git_repository* repo, std::string_view branch, const ObjectId& tip,
                                  bool checked_out);

}  // namespace vorn::git::squash
