/*
 * Builds the first library entries from the settings earlier versions left behind. The recent
 * repositories are read straight from the JSON file, while groups and open tabs come from the
 * settings store. Every path is mapped by entry_path_for and then offered to one shared key set,
 * so the source handled first supplies the entry.
 */
#include "library/import.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "git/remotes/url.hpp"
#include "library/query.hpp"
#include "library/repo_paths.hpp"
#include "library/strict_json.hpp"
#include "library/timestamp.hpp"
#include "settings/store.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The "recentRepos" of earlier versions' settings.
struct LegacyRecentRepo {
  std::string path;
  std::string lastOpened;
  std::optional<std::string> remote;
};

std::vector<LegacyRecentRepo> read_recent_repos(const fs::path& settings_file) {
  std::vector<LegacyRecentRepo> out;
  auto bytes = io::read_file(settings_file.c_str());
  if (!bytes) return out;
  // With exceptions turned off, malformed text gives a discarded value, which the object check
  // below turns into an empty result.
  json doc = json::parse(*bytes, nullptr, false);
  if (!doc.is_object()) return out;
  auto it = doc.find("recentRepos");
  if (it == doc.end() || !it->is_array()) return out;
  for (const json& item : *it) {
    if (!item.is_object()) continue;
    const json* path = member(item, "path");
    const json* opened = member(item, "lastOpened");
    // One bad item is skipped without losing the others; a remote of the wrong type only leaves
    // the remote unset.
    if (!path || !path->is_string() || !opened || !opened->is_string()) continue;
    LegacyRecentRepo r{path->get<std::string>(), opened->get<std::string>(), std::nullopt};
    if (const json* remote = member(item, "remote"); remote && remote->is_string()) r.remote = remote->get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

LibraryEntry plain_entry(std::string path, std::string added_at) {
  LibraryEntry e;
  e.path = std::move(path);
  e.addedBy = AddedBy::opened;
  e.addedAt = std::move(added_at);
  return e;
}

}  // namespace

std::vector<LibraryEntry> import_from_settings(settings::Store& store, Clock::time_point now) {
  std::vector<LibraryEntry> entries;
  if (!store.settings_existed()) return entries;
  auto doc = store.read();
  if (!doc) return entries;
  std::vector<LegacyRecentRepo> recent = read_recent_repos(store.folder() / "settings.json");
  const std::string stamp = format_timestamp(now);

  EntryKeys taken(entries);
  for (const LegacyRecentRepo& r : recent) {
    std::string p = entry_path_for(r.path);
    // A main working tree and its linked worktree, both recent, map to one path: the first listed
    // gives the entry and its times, the second is dropped.
    if (!taken.add(p)) continue;
    LibraryEntry e = plain_entry(std::move(p), r.lastOpened);
    e.lastOpened = r.lastOpened;
    if (r.remote) e.cloneUrl = git::url::strip_credentials(*r.remote).first;
    entries.push_back(std::move(e));
  }
  // Paths from groups and tabs get the import time as their adding time and no opening time.
  auto add = [&](const std::string& path) {
    std::string p = entry_path_for(path);
    if (taken.add(p)) entries.push_back(plain_entry(std::move(p), stamp));
  };
  for (const auto& group : doc->groups)
    for (const auto& repo : group.repos) add(repo);
  for (const auto& tab : doc->openTabs) add(tab);
  return entries;
}

}  // namespace vorn::library
