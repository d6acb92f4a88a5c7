#pragma once
// The commands that edit the user's global configuration: the global rules with the
// default profile, the consent to such edits, and moving the global identity into a
// new profile that becomes the default.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/identity/global_rules.hpp"
#include "git/run/net_ops.hpp"
#include "profiles/profiles.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::profiles {

// Lists a given default first (with consent), then rewrites the default include and
// the rules in one edit; bracketed by the AI job snapshot and re-check.
Status set_global_rules(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                        const std::optional<std::string>& default_file,
                        const std::vector<git::global_rules::GlobalRule>& rules);

Status grant_global_consent(settings::Store& store);

// Holds the store's lock for the whole move, so the count checked and the list saved
// belong together.
Result<Profile> move_global_user(settings::Store& store, std::string_view name);

// The command: move_global_user between the AI job snapshot and re-check.
Result<Profile> move_global_user_checked(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                                         std::string_view name);

}  // namespace vorn::profiles
