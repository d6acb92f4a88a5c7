#pragma once
// The bodies of the repository identity commands: the effective identity and its
// origin, the profile choice of a repository, its group or one branch, and removing
// the user name and e-mail set by hand in the repository's own configuration.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"
#include "profiles/identity_resolve.hpp"
#include "profiles/repo_includes.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::profiles {

Result<git::identity::RepoIdentity> repo_identity(settings::Store& store, RepoLocks& locks, const std::string& path);

// Rewrites the repository's includes under its operation lock, bracketed by the AI
// job snapshot and re-check on every path (a refusal included).
Status set_repo_profile(settings::Store& store, RepoLocks& locks, git::NetOps& net, const std::string& path,
                        const git::identity::RepoScope& scope, const std::optional<std::string>& file);

Status remove_hand_set_identity(RepoLocks& locks, const std::string& path);

}  // namespace vorn::profiles
