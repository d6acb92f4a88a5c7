#pragma once
// Which of the three actions of dropping one branch onto another can run (move the
// source forward to the target, merge the source into the target, rebase the source
// onto the target), and why the others cannot. Reads only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct git_repository;

namespace vorn::git::ops {

enum class DropBlock : std::uint8_t {
  sameCommit,
  targetNotCheckedOut,
  alreadyContains,
  diverged,
  remoteTarget,
  remoteSource,
  checkedOutElsewhere,
  operationInProgress,
};
std::string_view drop_block_name(DropBlock block);

// None where the action is possible.
struct DropOptions {
  std::optional<DropBlock> fast_forward;
  std::optional<DropBlock> merge;
  std::optional<DropBlock> rebase;
  bool operator==(const DropOptions&) const = default;
};

// {"fastForward", "merge", "rebase"}, each a block's name or null.
std::string to_json_text(const DropOptions& options);

// Source and target are full names under "refs/heads/" or "refs/remotes/" (else
// `notABranchRef`) that git's rules accept (else `malformedRevision`); a missing one
// is `noSuchRef`. A busy repository is the answer "operationInProgress", not a failure.
// The names are checked before the repository is opened (check_drop_refs).
Status check_drop_refs(std::string_view source, std::string_view target);
Result<DropOptions> drop_options(git_repository* repo, std::string_view source, std::string_view target);

// The full name of the branch HEAD points at (also unborn), none when detached; an
// unreadable HEAD is `repoRead`.
Result<std::optional<std::string>> head_branch_ref(git_repository* repo);

}  // namespace vorn::git::ops
