#pragma once
// Making a remote-tracking branch the checked-out local branch of the same name, and
// the branch-name helpers it shares with fast-forwarding and the branch commands.

#include <filesystem>
#include <string>
#include <string_view>

#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/store/locked.hpp"
#include "git/branch/pull_result.hpp"

namespace vorn::git::ops {

// "refs/heads/" + name: "@" and names beginning with "-" are `unusableBranchName`,
// a full name git's rules refuse (an empty name too) is `malformedRevision`.
Result<std::string> local_branch_ref(std::string_view name);

// Whether the branch's configured upstream ("remote" and "merge", mapped through the
// remote's fetch refspecs, with the user's configuration read too) is exactly that
// remote-tracking reference. No upstream, or any failure to find it, is false; a
// branch name git refuses is `unusableBranchName`.
Result<bool> tracks_remote(const std::filesystem::path& folder, std::string_view branch_ref,
                           std::string_view remote_ref);

// Byte for byte; the owned text is gone afterwards either way.
inline bool same_name(std::string_view name, std::string owned) { return name == owned; }

// What to do when the local branch cannot simply be fast-forwarded: ask, replay its
// own commits onto the remote commit, or move it to the remote commit.
enum class CheckoutRemoteMode : std::uint8_t { automatic, rebase, reset };

struct CheckoutRemoteRequest {
  std::string remote;
  std::string name;
  CheckoutRemoteMode mode = CheckoutRemoteMode::automatic;
  bool stash = false;
  bool operator==(const CheckoutRemoteRequest&) const = default;
};
// {"remote", "name", "mode", "stash"} (other keys ignored) or an array in that order;
// "mode" is "auto", "rebase" or "reset". Failures throw std::invalid_argument.
void from_json(const nlohmann::json& value, CheckoutRemoteRequest& request);

// Under the repository's lock: the remote-tracking branch <remote>/<name> becomes the
// checked-out branch <name>, created tracking it when missing, else brought up to date
// by the request's mode; "needsChoice" changes nothing.
Result<PullResult> checkout_remote(const LockedRepo& locked, const CheckoutRemoteRequest& req);

}  // namespace vorn::git::ops
