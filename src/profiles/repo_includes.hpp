#pragma once
// A repository's profile includes: which include entries of a configuration listing
// name known profiles (the repository's own plain include, its group's marked one,
// one per branch pattern), and the writer that brings a repository's shared
// configuration file to one choice. They work on profile records, so they live with
// the profiles, in git's identity namespace with the rest of the configuration rules.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/run/cli.hpp"
#include "git/identity/identity.hpp"
#include "profiles/profiles.hpp"

namespace vorn::git::identity {

// What include entries are matched against.
struct IdentityContext {
  std::filesystem::path base;  // the repository folder worked on
  // Each profile whose file resolves, with its absolute path, in list order.
  std::vector<std::pair<std::filesystem::path, profiles::Profile>> profiles;
  // The settings' profile files that resolve (filled by identity resolution only).
  std::vector<std::filesystem::path> listed;
  std::optional<std::filesystem::path> home;
};

using BranchRules = std::vector<std::pair<std::string, std::string>>;  // pattern, profile file text

// The include entries of a listing that name known profiles.
struct RepoIncludes {
  BranchRules branchRules;                 // one per pattern, first appearance order, last file wins
  std::optional<std::string> repoProfile;  // the last plain include's profile file
  ConfigListing entries;                   // the matching entries, listing order
  std::vector<std::pair<std::optional<std::string>, std::string>> matches;  // (pattern, file) per entry
  bool scopeSeen = false;                  // a "vorn.scope" entry exists
  bool scopeGroup = false;                 // the last one says "group"
};

IdentityContext resolve_profile_paths(const std::filesystem::path& base, const std::vector<profiles::Profile>& profiles,
                                      const cli::EnvVars& extra);

struct IncludeMatch {
  std::optional<std::string> branch;
  const profiles::Profile* profile = nullptr;  // points into the context
};
// "include.path" or "includeif.onbranch:<pattern>.path" whose value names a resolved
// profile (a relative value never does).
std::optional<IncludeMatch> match_profile_include(const IdentityContext& context, std::string_view key,
                                                  std::string_view value);

RepoIncludes include_paths(const IdentityContext& context, const ConfigListing& listing);

// The choice a profile is applied with.
struct RepoScope {
  enum class Kind : unsigned char { repo, group, branch };
  Kind kind = Kind::repo;
  std::string branch;  // the pattern of a branch scope
  bool operator==(const RepoScope&) const = default;
};
// {"kind": "repo"|"group"|"branch", "branch": ...}; throws on anything else.
void from_json(const nlohmann::json& value, RepoScope& scope);

// The profile choices one configuration file holds.
struct RepoIncludeState {
  BranchRules branchRules;
  std::optional<std::string> repoProfile;
  bool group = false;
  bool operator==(const RepoIncludeState&) const = default;
};
RepoIncludeState state_of(const RepoIncludes& includes);

RepoIncludeState apply_scope(const RepoIncludeState& state, const RepoScope& scope,
                             const std::optional<std::string>& file);
// The file holds exactly the wanted choices (and no stray "vorn.scope" value).
bool includes_match(const RepoIncludes& current, const RepoIncludeState& wanted);
// The entries that are neither "vorn.scope" nor includes of known profiles.
ConfigListing unmanaged_entries(const IdentityContext& context, const ConfigListing& listing);
// "[include]", "[vorn]" (any letter case, blanks allowed) or an "onbranch:" includeIf header.
bool is_managed_header(std::string_view line);

// The sections written for a state, each line ended with `eol`.
std::string managed_sections(const RepoIncludeState& state, std::string_view eol);

// Brings the repository's shared configuration to the choice: the file's includes of
// known profiles and its "vorn.scope" entries are replaced by the wanted sections at the
// top; everything else is kept byte for byte. Nothing is written when the choice is in
// place. An existing lock file is repoBusy.
Status write_repo_includes(const std::filesystem::path& repo, const RepoScope& scope,
                           const std::optional<std::string>& file, const std::vector<profiles::Profile>& profiles,
                           const cli::EnvVars& extra);
// The same for a caller that has listed the shared configuration file already.
Status write_repo_includes_in(const IdentityContext& context, const std::filesystem::path& config,
                              const ConfigListing& listing, const RepoScope& scope,
                              const std::optional<std::string>& file, const cli::EnvVars& extra);

}  // namespace vorn::git::identity
