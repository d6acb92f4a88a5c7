#pragma once
// The profile commands' bodies: listing every profile with what the global
// configuration does with them, saving a new or listed profile, and listing a file
// that exists already.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/identity/identity.hpp"
#include "git/run/net_ops.hpp"
#include "profiles/profile_files.hpp"
#include "profiles/profiles.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::profiles {

struct ProfileList {
  std::vector<Profile> profiles;
  git::identity::GlobalConfig global;
  bool consent = false;
};
// {"profiles", "global", "consent"}
void to_json(nlohmann::ordered_json& j, const ProfileList& list);

Result<ProfileList> list_profiles(settings::Store& store);

// A new profile (file none) or the listed one that `file` names; bracketed by the AI
// job snapshot and re-check on every path.
Result<Profile> save_profile(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                             const std::optional<std::string>& file, const ProfileFields& fields);

// Lists an existing file as a profile and answers it as read; a file git cannot read
// is refused with that error and the list stays as it was.
Result<Profile> add_profile_file(settings::Store& store, const std::string& path);

}  // namespace vorn::profiles
