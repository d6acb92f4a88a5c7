#pragma once
// A repository's place in the settings as the identity features need it: its
// top-level group, and its AI entry (the override, else the "vorn.ai" value its
// identity resolution found, else Claude Code).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "git/identity/identity.hpp"
#include "git/store/repo_keys.hpp"
#include "settings/groups.hpp"

namespace vorn::settings {

class Store;

// The first group listing the path (by comparison key), then its parents up to the
// top; none for an unlisted path, a missing parent or a cycle.
std::optional<RepoGroup> top_group_of_repo(const std::vector<RepoGroup>& groups, std::string_view path);

struct RepoAiEntry {
  enum class Source : unsigned char { override_, config, default_ };
  git::identity::AiChoice choice = git::identity::AiChoice::claude;
  Source source = Source::default_;
  std::optional<std::string> file;  // the file of a config source
  std::optional<std::string> login;
  std::optional<std::string> profile;
  std::optional<std::string> unknown;
  bool operator==(const RepoAiEntry&) const = default;
};

// Loads the settings and builds the entry from the override under the repository's
// key and the identity's "vorn.ai" and login sources.
Result<RepoAiEntry> repo_entry(Store& store, std::string_view path, const std::optional<git::identity::ConfigSource>& ai,
                               const std::optional<git::identity::ConfigSource>& login);

}  // namespace vorn::settings
