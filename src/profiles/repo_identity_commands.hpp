#pragma once
// The bodies of the repository identity commands: the effective identity and its
// origin, the profile choice of a repository, its group or one branch, and removing
// the user name and e-mail set by hand in the repository's own configuration.

#include <functional>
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

// Takes the repository's operation lock when the body reaches it, after the steps that
// answer first; the command declares the lock and its key on its table line.
using TakeLock = std::function<Result<RepoLockGuard>()>;

// Rewrites the repository's includes under its operation lock, bracketed by the AI
// job snapshot and re-check on every path (a refusal included). The lock is taken
// after the path is checked and the profiles are read, and let go before the re-check.
Status set_repo_profile(settings::Store& store, RepoLocks& locks, git::NetOps& net, const std::string& path,
                        const git::identity::RepoScope& scope, const std::optional<std::string>& file,
                        const TakeLock& take_lock);

// The refusal of a path the identity commands answer before anything else.
Status check_identity_path(const std::string& path);

// Unsets the user name and e-mail of the repository's own configuration, under its held lock.
Status remove_hand_set_identity(const RepoLockGuard& held, const std::string& path);

}  // namespace vorn::profiles
