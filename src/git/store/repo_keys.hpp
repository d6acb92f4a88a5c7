#pragma once
// The keys under which a repository is known, whichever of its work trees a path
// names: the key of its AI settings and the key of its operation lock; the file of
// its shared configuration; and where one configuration value came from.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/run/cli.hpp"

namespace vorn::git::identity {

// The configuration file every work tree of the repository shares: the common git
// folder (as git reports it, absolute) joined with "config"; git's error otherwise.
Result<std::filesystem::path> git_common_dir(const std::filesystem::path& repo, const cli::EnvVars& extra = {});

// The canonical main work tree (a bare repository's own folder) as text; notARepo with
// the path as given when it cannot be made canonical or is not valid text.
Result<std::string> repo_key(std::string_view path);

// The text under which the repository's operation lock is taken: the main work tree
// for a linked work tree, the path as given otherwise (and on any failure).
std::string lock_key(std::string_view path);

// One configuration value and where it came from: the known profile's file text when
// a listed profile holds it, else the origin without "file:"; the profile's name.
struct ConfigSource {
  std::string value;
  std::string file;
  std::optional<std::string> profile;
  bool operator==(const ConfigSource&) const = default;
};

}  // namespace vorn::git::identity
