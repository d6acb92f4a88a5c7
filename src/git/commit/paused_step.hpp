#pragma once
// Continuing, skipping and aborting a paused merge, cherry-pick, revert, rebase or
// "am" through git's own flags, and finishing the automatic stash that was kept while
// it was paused.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/ops/ops.hpp"

namespace vorn::git::ops {

// skip_op's and abort_op's request: the stash kept while the operation was paused.
struct PopStashRequest {
  std::optional<std::string> pop_stash;
  bool operator==(const PopStashRequest&) const = default;
};
// continue_op's request: the kept stash and how to finish it.
struct ContinueRequest {
  std::optional<KeptStash> kept;
  bool operator==(const ContinueRequest&) const = default;
};
// Objects ({"popStash"} / {"kept"}, the key may be missing) or one-element arrays;
// failures throw std::invalid_argument with the reader's text.
void from_json(const nlohmann::json& value, PopStashRequest& request);
void from_json(const nlohmann::json& value, ContinueRequest& request);

// The four files that tell whether a skip moved on: "rebase-merge/msgnum",
// "rebase-apply/next", "CHERRY_PICK_HEAD", "REVERT_HEAD", each whole or absent.
using ProgressSnapshot = std::array<std::optional<std::string>, 4>;
ProgressSnapshot progress_snapshot(const std::filesystem::path& git_folder);

// git <word> --continue|--skip: success when git finished or moved on to its next
// conflict; else `emptyCommit`, `localChanges`, `hookFailed` or git's failure.
Status run_paused_step(const std::filesystem::path& folder, const std::filesystem::path& git_folder,
                       std::string_view word, std::string_view flag);

// Whether the stash with that commit id is in the stash list.
Result<bool> stash_is_listed(const std::filesystem::path& folder, std::string_view sha);
// Removes the stash with that commit id (`unknownCommit` when it is not listed).
Status drop_kept_stash(const std::filesystem::path& folder, std::string_view sha);
// git stash drop -q <entry>.
Status drop_stash_entry(const std::filesystem::path& folder, const std::string& entry);

// A malformed stash id in the request, refused before the lock is waited for.
Status check_pop_stash(const PopStashRequest& req);
Status check_continue(const ContinueRequest& req);

// The command bodies, each given the repository under its lock.
Result<OpResult> skip_op(const LockedRepo& repo, const PopStashRequest& req);
Result<OpResult> continue_op(const LockedRepo& repo, const ContinueRequest& req);
Result<OpResult> abort_op(const LockedRepo& repo, const PopStashRequest& req);

}  // namespace vorn::git::ops
