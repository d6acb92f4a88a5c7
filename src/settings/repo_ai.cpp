/*
 * Finds where a repository stands in the user's settings: one function climbs from the group that
 * lists it to the topmost ancestor, the other settles which AI applies to it. The first works on
 * the groups passed in, while the second loads the settings through the store, so it takes the
 * settings lock and can fail.
 */
#include "settings/repo_ai.hpp"

#include "settings/keys.hpp"
#include "settings/store.hpp"

namespace vorn::settings {

std::optional<RepoGroup> top_group_of_repo(const std::vector<RepoGroup>& groups, std::string_view path) {
  const std::string key = normalize_path(path);
  const RepoGroup* group = nullptr;
  for (const RepoGroup& g : groups) {
    for (const std::string& repo : g.repos) {
      if (normalize_path(repo) == key) {
        group = &g;
        break;
      }
    }
    if (group) break;
  }
  if (!group) return std::nullopt;
  // With n groups a climb without a cycle takes at most n - 1 moves, so a parent still to follow
  // after n moves means a cycle. Two groups naming each other give up at steps = 2.
  for (std::size_t steps = 0; group->parent; ++steps) {
    if (steps >= groups.size()) return std::nullopt;
    auto parent = std::find_if(groups.begin(), groups.end(), [&](const RepoGroup& g) { return g.id == *group->parent; });
    if (parent == groups.end()) return std::nullopt;
    group = &*parent;
  }
  return *group;
}

Result<RepoAiEntry> repo_entry(Store& store, std::string_view path, const std::optional<git::identity::ConfigSource>& ai,
                               const std::optional<git::identity::ConfigSource>& login) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto key = git::identity::repo_key(path);
  if (!key) return std::unexpected(std::move(key.error()));
  RepoAiEntry entry;
  // An override wins over the config value, and entry.file then stays empty even when ai names a
  // file.
  if (auto over = settings->aiOverrides.find(*key); over != settings->aiOverrides.end()) {
    entry.source = RepoAiEntry::Source::override_;
    switch (over->second) {
      case AiOverride::none:
        entry.choice = git::identity::AiChoice::none;
        break;
      case AiOverride::claude:
        entry.choice = git::identity::AiChoice::claude;
        break;
      case AiOverride::copilot:
        entry.choice = git::identity::AiChoice::copilot;
        break;
    }
  } else if (!ai) {
    entry.choice = git::identity::AiChoice::claude;
    entry.source = RepoAiEntry::Source::default_;
  } else {
    entry.source = RepoAiEntry::Source::config;
    entry.file = ai->file;
    if (auto known = git::identity::parse_ai_choice(ai->value)) {
      entry.choice = *known;
    } else {
      // An unrecognised value gives none, not the claude default, and its raw text is kept for the
      // caller.
      entry.choice = git::identity::AiChoice::none;
      entry.unknown = ai->value;
    }
  }
  if (login) entry.login = login->value;
  // The login's profile outranks that of ai, which still counts when an override made the choice.
  if (login && login->profile)
    entry.profile = login->profile;
  else if (ai && ai->profile)
    entry.profile = ai->profile;
  return entry;
}

}  // namespace vorn::settings
