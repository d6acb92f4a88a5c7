#pragma once
// "settings.json" as a record: its fields and defaults, its written form (13
// members in a fixed order), its reading, and the AI tool allowance per repository.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "settings/groups.hpp"
#include "settings/preferences.hpp"

namespace vorn::settings {

// The AI tool used for a repository instead of the one its profile names.
enum class AiOverride : std::uint8_t { none, claude, copilot };
std::string_view ai_override_name(AiOverride value);

struct Settings {
  std::vector<RepoGroup> groups;
  std::map<std::string, std::string> aliases;       // repository path -> shown name
  std::map<std::string, std::string> baseBranches;  // repository path -> base branch ref
  std::optional<std::string> lastOpenRepo;
  std::optional<std::string> cloneParent;
  std::map<std::string, std::vector<AiProvider>> aiRepos;  // allowed tools, sorted, never empty
  std::map<std::string, AiOverride> aiOverrides;
  std::vector<std::string> claudeRepos;  // legacy: read, folded into aiRepos, never written
  std::vector<std::string> openTabs;
  Preferences preferences;
  std::vector<std::string> profileFiles;
  bool globalConfigConsent = false;
  bool cliOffered = false;
  std::optional<std::string> lastSeenVersion;
  bool operator==(const Settings&) const = default;
};

// Decodes a parsed document (an object, or an array of the field values in
// order). Unreadable AI tool entries are dropped with warnings; anything else
// that cannot be read fails the whole decode.
std::expected<Settings, std::string> decode(const nlohmann::json& value);

// The written form: all 13 members in order, maps in byte order of their keys.
nlohmann::ordered_json to_json(const Settings& settings);

// The document as "settings.json" holds it: two-space indentation, no final line break.
Result<std::string> to_json_text(const Settings& settings);

// Allows (or withdraws) one AI tool for the repository path, keyed by its exact text.
void set_repo_ai_allowed(Settings& settings, const std::string& path, AiProvider provider, bool allowed);

// Whether one element of an "aiRepos" list reads as a tool; logs the drop when not.
bool is_known_ai_provider(const nlohmann::json& value);

}  // namespace vorn::settings
