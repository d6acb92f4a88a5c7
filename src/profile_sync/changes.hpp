#pragma once
// Changes of the settings that move repositories between group profiles: removing a
// profile, replacing the groups and carrying a relocated repository's settings over.
// Each saves the settings, records the new assignment and hands the repositories
// whose profile may have changed to the worker (after the store lock is released).

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"
#include "github/cache.hpp"
#include "profile_sync/profile_sync.hpp"
#include "settings/groups.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn {

namespace profile_sync {

// Takes the file off the profile list and out of every group; the file stays on disk.
// The login's saved list goes when no remaining profile has that login.
Status remove_profile(settings::Store& store, ProfileSync& sync, RepoLocks& locks, git::NetOps& net,
                      github::cache::GithubCache& github, const std::string& file);

// Checks and stores the complete group list; the first problem is the refusal.
Status set_groups(ProfileSync& sync, settings::Store& store, std::vector<settings::RepoGroup> groups);

// The command: a changed group profile must name a listed profile file, then
// set_groups, bracketed by the AI job snapshot and re-check.
Status set_groups_checked(settings::Store& store, ProfileSync& sync, RepoLocks& locks, git::NetOps& net,
                          std::vector<settings::RepoGroup> groups);

// The settings half of relocating a repository: its group entries, alias, AI
// override and base branch move from `from` to `to`, and profile sync checks every
// repository of the old and new assignments again.
Status relocate_settings(settings::Store& store, ProfileSync& sync, const std::string& from, const std::string& to);

}  // namespace profile_sync
}  // namespace vorn
