#pragma once
// Making a remote-tracking branch the checked-out local branch of the same name, and
// the branch-name helpers it shares with fast-forwarding and the branch commands.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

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

}  // namespace vorn::git::ops
