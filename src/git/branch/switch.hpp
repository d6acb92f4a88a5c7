#pragma once
// Every change of the checked-out branch or commit: git's "switch", run quietly, and
// a look at HEAD when git reports a failure, since a failing post-checkout hook makes
// git fail after the switch was done. Also the reading of failed branch commands.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::ops {

// What HEAD must name after a successful switch: a full reference name (HEAD symbolic
// and naming it, born or not) or a commit (HEAD detached at it).
struct ExpectedHead {
  std::variant<std::string, ObjectId> target;
  static ExpectedHead branch(std::string ref) { return {std::move(ref)}; }
  static ExpectedHead commit(const ObjectId& id) { return {id}; }
};

// git switch -q <words...>; success also when git failed but HEAD is where expected,
// else classify_branch_failure() of git's output. The caller holds the lock.
Status switch_to(const std::filesystem::path& folder, const cli::Args& words, const ExpectedHead& expected);

// switch -q -- name, expecting the branch's reference.
Status switch_branch(const std::filesystem::path& folder, std::string_view name, std::string_view ref);
// switch -q --detach -- commit, expecting HEAD detached at it.
Status switch_detach(const std::filesystem::path& folder, std::string_view commit_text, const ObjectId& commit);
// switch -q -c name --no-track -- start, expecting the new branch's reference.
Status switch_create_no_track(const std::filesystem::path& folder, std::string_view name, std::string_view start,
                              std::string_view ref);
// switch -q -c name --track -- start, where start is the remote-tracking branch to follow.
Status switch_create_tracking(const std::filesystem::path& folder, std::string_view name, std::string_view start,
                              std::string_view ref);

// The error of a failed "switch" or "branch" run: `localChanges`, `invalidRefName`,
// `branchExists` (also for a name already taken), `branchNotMerged` (without text),
// else cli::failure_error().
CommandError classify_branch_failure(const cli::GitOutput& run);

}  // namespace vorn::git::ops
