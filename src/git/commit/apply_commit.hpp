#pragma once
// Revert and cherry-pick of one commit onto the checked-out branch.

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::ops {

// What revert and cherry_pick receive: the commit and whether to stash local changes.
struct PickRequest {
  std::string sha;
  bool stash = false;
  bool operator==(const PickRequest&) const = default;
};
// Reads {"sha", "stash"} (other keys ignored) or [sha, stash]; a missing field or a
// wrong type throws std::invalid_argument with the reader's text.
void from_json(const nlohmann::json& value, PickRequest& request);

// Under the repository's lock, the commit id already checked (40 lower-case
// hexadecimal digits, before the repository was opened, so that a malformed id is
// refused before a folder that is no repository): the repository is idle and HEAD is
// born (`headUnborn`); then git with the leading words ("-m 1" for a merge commit) and
// the commit, inside the automatic stash when asked; answers the OpResult with the
// stash that had to be kept.
Result<OpResult> run_commit_op(const LockedRepo& locked, std::string_view sha, bool stash, std::string_view label,
                               const cli::Args& leading);

}  // namespace vorn::git::ops
