#pragma once
// A repository's effective identity and where it comes from, read from git's own
// listing of the merged configuration with the origin file and scope of every entry,
// and related to the known profile files and the include entries that pulled them in.
// Git decides everything: no include condition is evaluated here.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/cli.hpp"
#include "git/identity/identity.hpp"
#include "git/store/repo_keys.hpp"
#include "profiles/profiles.hpp"
#include "profiles/repo_includes.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::git::identity {

// Which identity keys the repository's own file sets by hand.
enum class HandSet : unsigned char { name, email, both };

struct ProfileRef {
  std::string file;
  std::string name;
  bool operator==(const ProfileRef&) const = default;
};

struct Overridden {
  std::string file;
  std::string name;
  std::optional<HandSet> handSet;
  bool ownLine = false;
  bool operator==(const Overridden&) const = default;
};

// Where the effective e-mail comes from; `text` is the branch pattern of branch, the
// group's name of group and the condition of globalRule.
struct IdentitySource {
  enum class Kind : unsigned char { branch, repo, group, repoConfig, globalRule, default_, global, none };
  Kind kind = Kind::none;
  std::optional<std::string> text;
  bool operator==(const IdentitySource&) const = default;
};

struct RepoIdentity {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<ProfileRef> profile;
  IdentitySource source;
  std::optional<Overridden> overridden;
  std::optional<std::string> repoProfile;
  std::optional<std::string> branchProfile;
  bool branchLines = false;
  std::vector<std::string> missing;
  bool operator==(const RepoIdentity&) const = default;
};
// Every key always present, in field order.
void to_json(nlohmann::ordered_json& j, const RepoIdentity& identity);

enum class ConfigScope : unsigned char { local, worktree, global, other };

struct ScopedConfigEntry {
  std::string origin;  // as git prints it ("file:<path>" for a file)
  std::string key;
  std::string value;
  ConfigScope scope = ConfigScope::other;
};
// "config -z --list --show-origin --show-scope": scope, origin, key and value.
std::vector<ScopedConfigEntry> parse_scoped_listing(std::string_view bytes);

struct IdentityResolution {
  RepoIdentity identity;
  RepoIncludes own;  // the repository's own entries' includes
  std::optional<ConfigSource> ai;
  std::optional<ConfigSource> login;
};

// The listing run resolve() reads: git config -z --list --show-origin --show-scope.
Result<cli::GitOutput> read_listing(const std::filesystem::path& repo, const cli::EnvVars& extra);

// Fails only with the error of the listing run, which is made here unless `listing`
// holds one already made.
Result<IdentityResolution> resolve(const std::filesystem::path& repo, const std::vector<profiles::Profile>& profiles,
                                   const std::vector<std::string>& profile_files, const cli::EnvVars& extra,
                                   std::optional<Result<cli::GitOutput>> listing = std::nullopt);

// The AI choice of a repository under the current settings, or none on any failure.
using AiChoiceOf = std::function<std::optional<AiChoice>(std::string_view path)>;
AiChoiceOf resolve_with_settings(settings::Store& store, std::vector<profiles::Profile> profiles, cli::EnvVars extra);

}  // namespace vorn::git::identity

namespace vorn::identity {

struct ResolvedIdentity {
  git::identity::RepoIdentity identity;
  std::optional<git::identity::ConfigSource> ai;
  std::optional<git::identity::ConfigSource> login;
};

// The resolution for the commands: repairs the repository's group include first when
// its group's profile and its configuration disagree, unless the repository is busy.
// `listing`, when given, is read_listing() of the path, made ahead.
Result<ResolvedIdentity> resolve_for_repo(settings::Store& store, RepoLocks& locks, std::string_view path,
                                          const std::vector<profiles::Profile>& profiles,
                                          const git::cli::EnvVars& extra,
                                          std::optional<Result<git::cli::GitOutput>> listing = std::nullopt);

}  // namespace vorn::identity
