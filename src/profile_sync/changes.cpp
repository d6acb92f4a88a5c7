/*
 * Applies edits to the stored settings and works out which repositories the profile-sync worker
 * must look at afterwards. Every edit runs through change_groups, which loads the settings under
 * the store lock, applies the caller's change, compares the group assignments, saves and records
 * the new one. The callers then pass the returned repositories to submit, by which time the store
 * lock is released. Removing a profile and the checked group replacement also take a snapshot of
 * the AI jobs before the edit and recheck them after it, whether or not the edit succeeded.
 */
#include "profile_sync/changes.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/logging.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "profiles/profile_files.hpp"
#include "profiles/profiles.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/keys.hpp"
#include "settings/store.hpp"

namespace vorn::profile_sync {

namespace {

using settings::RepoGroup;

// The limits are inclusive, as the checks refuse only what lies above them: 32 top-level groups
// pass and 33 do not.
constexpr std::size_t most_top_groups = 32;
constexpr std::size_t most_groups = 256;
constexpr std::size_t most_group_repos = 200;
constexpr std::size_t longest_id = 64;
constexpr unsigned highest_hue = 359;

CommandError refused(ErrorCode code) { return CommandError::refused(code); }

// The repositories being cloned, asked for only when a group involved names a profile.
std::vector<std::string> excluded_repos(const settings::Store& store, const std::vector<RepoGroup>& a,
                                        const std::vector<RepoGroup>& b) {
  auto has_profile = [](const std::vector<RepoGroup>& groups) {
    for (const RepoGroup& g : groups)
      if (g.profile) return true;
    return false;
  };
  if (!has_profile(a) && !has_profile(b)) return {};
  // A failed lookup counts as nothing being cloned, so it does not stop the settings change.
  return store.cloning_repos().value_or(std::vector<std::string>{});
}

// The settings change with the assignment that follows the new groups: `change`
// edits the document, and `repos` gets what the worker must check, given the
// assignments before and after and the one recorded last.
using Recheck = std::function<std::vector<std::string>(const ProfileSync::Assignments& before,
                                                       const ProfileSync::Assignments& after,
                                                       const ProfileSync::Assignments& recorded)>;

// Loads, edits, saves and records under one hold of the store lock, so the assignment recorded
// belongs to the settings just saved. `change` edits only the loaded copy: an error from it, or
// from the save, leaves the recorded assignment as it was.
Result<std::vector<std::string>> change_groups(settings::Store& store, ProfileSync& sync,
                                               const std::function<Status(settings::Settings&)>& change,
                                               const Recheck& recheck) {
  auto guard = store.lock();
  if (!guard) return std::unexpected(std::move(guard.error()));
  auto doc = settings::load(*guard);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Copied because `change` edits the document in place and the old groups are still needed for
  // `before`.
  const std::vector<RepoGroup> old_groups = doc->groups;
  if (auto st = change(*doc); !st) return std::unexpected(std::move(st.error()));
  // Asked once and used for both maps, so a clone that starts or ends meanwhile cannot show up as
  // a difference between them.
  auto excluded = excluded_repos(store, old_groups, doc->groups);
  auto before = settings::group_profiles(old_groups, excluded);
  auto after = settings::group_profiles(doc->groups, excluded);
  std::vector<std::string> repos;
  {
    // The assignments lock is held only for the comparison and let go before the save. The store
    // lock, still held here, is what keeps the recorded map from being replaced in between.
    auto recorded = sync.assignments();
    repos = recheck(before, after, *recorded);
  }
  // The map is replaced only after a successful save; otherwise it would describe groups that were
  // never stored, and later comparisons would start from a wrong state.
  if (auto saved = settings::save(*guard, *doc); !saved) return std::unexpected(std::move(saved.error()));
  *sync.assignments() = std::move(after);
  return repos;
}

// Every key of the maps, in byte order, each once.
std::vector<std::string> all_keys(std::initializer_list<const ProfileSync::Assignments*> maps) {
  std::set<std::string> keys;
  for (const auto* map : maps)
    for (const auto& [key, _] : *map) keys.insert(key);
  return {keys.begin(), keys.end()};
}

// Folds only A to Z, so "Octo" equals "octo", while bytes outside ASCII must match exactly.
bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The login's saved list goes unless a remaining profile has the same login. The cache
// forgets it, so a listing still running for that login cannot write it back.
void forget_login(settings::Store& store, github::cache::GithubCache& github, const std::string& login) {
  // Called once the removal is saved, so the removed profile no longer counts among the remaining
  // ones. If the settings or profiles cannot be read, the failure is logged and the login is
  // forgotten all the same.
  auto settings = store.read();
  Result<std::vector<profiles::Profile>> remaining =
      settings ? profiles::load_all(settings->profileFiles)
               : Result<std::vector<profiles::Profile>>(std::unexpected(std::move(settings.error())));
  if (!remaining) {
    logging::warn(logging::modules::profiles, "profiles reread failed after a removal",
                  {logging::LogField::kind(remaining.error())});
  } else {
    for (const profiles::Profile& p : *remaining)
      if (p.github && equal_ascii_case(*p.github, login)) return;
  }
  github.forget(login);
}

// `removed` receives the profile taken off the list, when it was listed.
Status remove_listed(settings::Store& store, ProfileSync& sync, github::cache::GithubCache& github, const std::string& file,
                     std::optional<profiles::Profile>& removed) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto loaded = profiles::load_all(settings->profileFiles);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto home = paths::home_dir();
  // The record is copied before the edit, because the list no longer leads to this file
  // afterwards. A file that is not listed is no error: `removed` stays empty and the rest still
  // runs.
  for (const profiles::Profile& p : *loaded) {
    if (profiles::same_file(p.file, file, home)) {
      removed = p;
      break;
    }
  }
  auto repos = change_groups(
      store, sync,
      [&](settings::Settings& doc) -> Status {
        std::erase_if(doc.profileFiles, [&](const std::string& p) { return profiles::same_file(p, file, home); });
        for (RepoGroup& g : doc.groups)
          if (g.profile && profiles::same_file(*g.profile, file, home)) g.profile.reset();
        return {};
      },
      [](const auto& before, const auto& after, const auto& recorded) {
        // Takes every repository of the three maps, not only those whose profile differs. The
        // recorded map adds repositories that were assigned earlier but are in neither of the
        // other two.
        return all_keys({&before, &after, &recorded});
      });
  if (!repos) return std::unexpected(std::move(repos.error()));
  std::vector<ProfileSync::ProfileRecord> records;
  // The worker loads its profiles from the saved list, which no longer has this one, so the record
  // travels along with the repositories.
  if (removed) records.push_back(std::make_shared<const profiles::Profile>(*removed));
  submit(sync, *repos, std::move(records));
  if (removed && removed->github) forget_login(store, github, *removed->github);
  return {};
}

// The first problem of one group, in the order the checks are made.
Status check_group(RepoGroup& g, std::unordered_set<std::string>& ids, std::unordered_set<std::string>& repos) {
  // `ids` and `repos` are shared by the calls for all groups of one list, which is how a duplicate
  // in a later group is found.
  std::size_t id_length = text::char_count(g.id);
  if (id_length == 0 || id_length > longest_id || text::has_control_char(g.id))
    return std::unexpected(refused(ErrorCode::invalidGroupId));
  if (!ids.insert(g.id).second) return std::unexpected(refused(ErrorCode::duplicateGroupId));
  auto name = profiles::check_name(g.name);
  if (!name) return std::unexpected(std::move(name.error()));
  // The group is changed here: the name as check_name returns it replaces the one passed in, and
  // that is what gets stored.
  g.name = std::move(*name);
  if (!g.parent && !g.color) return std::unexpected(refused(ErrorCode::topGroupNeedsColor));
  // Hues run from 0 to 359, so 360 is refused. A colour that is not a hue skips this test.
  if (g.color && g.color->is_hue && g.color->hue > highest_hue)
    return std::unexpected(refused(ErrorCode::groupHueInvalid));
  if (g.profile && g.parent) return std::unexpected(refused(ErrorCode::subgroupSetsProfile));
  if (g.profile) {
    if (auto st = profiles::check_profile_path(*g.profile); !st) return st;
  }
  if (g.repos.size() > most_group_repos) return std::unexpected(refused(ErrorCode::tooManyGroupRepos));
  for (const std::string& repo : g.repos) {
    if (!paths::is_absolute_path(repo)) return std::unexpected(refused(ErrorCode::pathNotAbsolute));
    // Compared in normalised form, so two spellings with the same normalised path collide. Listing
    // a repository twice in the same group gives this refusal too.
    if (!repos.insert(settings::normalize_path(repo)).second)
      return std::unexpected(refused(ErrorCode::repoInTwoGroups));
  }
  return {};
}

// Follows the parent chain of each subgroup until it meets a group without a parent. An unknown
// parent id ends the search early and a cycle uses up its steps; both are refused. The map's keys
// are views into the groups' ids, so `groups` must not change while it is in use.
Status check_parents(const std::vector<RepoGroup>& groups) {
  std::unordered_map<std::string_view, const RepoGroup*> by_id;
  for (const RepoGroup& g : groups) by_id.emplace(g.id, &g);
  const std::size_t n = groups.size();
  for (const RepoGroup& g : groups) {
    if (!g.parent) continue;
    auto at = by_id.find(*g.parent);
    bool reached = false;
    // A valid chain has fewer ancestors than there are groups, so n steps are enough. With two
    // groups naming each other, n is 2: the walk visits both, finds no top-level group and stops.
    for (std::size_t step = 0; at != by_id.end() && step < n; ++step) {
      if (!at->second->parent) {
        reached = true;
        break;
      }
      at = by_id.find(*at->second->parent);
    }
    if (!reached) return std::unexpected(refused(ErrorCode::groupParentInvalid));
  }
  return {};
}

// Tests the counts first, the top-level one before the total, so 300 top-level groups are reported
// as tooManyGroups. Parents are looked up by id and therefore checked after the ids are known to
// be unique. Inherited colours are cleared last, when each parent chain is known to end at a
// top-level group.
Status check_groups(std::vector<RepoGroup>& groups) {
  std::size_t top = 0;
  for (const RepoGroup& g : groups) top += g.parent ? 0 : 1;
  if (top > most_top_groups) return std::unexpected(refused(ErrorCode::tooManyGroups));
  if (groups.size() > most_groups) return std::unexpected(refused(ErrorCode::tooManyAllGroups));
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> repos;
  for (RepoGroup& g : groups)
    if (auto st = check_group(g, ids, repos); !st) return st;
  if (auto st = check_parents(groups); !st) return st;
  settings::clear_inherited_colors(groups);
  return {};
}

// A new or changed group profile must name a listed profile's file.
Status check_new_profiles(settings::Store& store, const std::vector<RepoGroup>& groups) {
  auto stored = store.read();
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<const RepoGroup*> changed;
  for (const RepoGroup& g : groups) {
    if (!g.profile) continue;
    auto same_id = std::find_if(stored->groups.begin(), stored->groups.end(),
                                [&](const RepoGroup& s) { return s.id == g.id; });
    // A group that keeps its id and its exact profile text is not checked, so it can still be
    // saved after its profile has left the list. A respelled path counts as changed but passes if
    // same_file finds it listed.
    if (same_id == stored->groups.end() || same_id->profile != g.profile) changed.push_back(&g);
  }
  if (changed.empty()) return {};
  auto again = store.read();
  if (!again) return std::unexpected(std::move(again.error()));
  auto loaded = profiles::load_all(again->profileFiles);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto home = paths::home_dir();
  for (const RepoGroup* g : changed) {
    bool known = std::any_of(loaded->begin(), loaded->end(),
                             [&](const profiles::Profile& p) { return profiles::same_file(*g->profile, p.file, home); });
    if (!known) return std::unexpected(refused(ErrorCode::unknownProfile));
  }
  return {};
}

// Moves a map entry from one key to another unless the other key has one already.
void move_key(auto& map, const std::string& from, const std::string& to) {
  auto it = map.find(from);
  if (it == map.end()) return;
  auto value = std::move(it->second);
  // The old entry goes even when the target has one: try_emplace then keeps the target's value.
  // Moving a to b in {a: x, b: y} leaves {b: y}.
  map.erase(it);
  map.try_emplace(to, std::move(value));
}

// Puts `to` in the place of `from`, so the repository keeps its group and position. If some group
// already lists the target, that entry stays and the old one is erased, as a repository may be in
// one group only.
void relocate_in_groups(std::vector<RepoGroup>& groups, const std::string& from, const std::string& to) {
  const std::string f = settings::normalize_path(from);
  const std::string t = settings::normalize_path(to);
  bool target_grouped = false;
  // When both paths normalise to the same text, only the spelling changes. Searching for the
  // target would then find the old entry itself and erase it instead of respelling it.
  if (f != t)
    for (const RepoGroup& g : groups)
      for (const std::string& repo : g.repos) target_grouped = target_grouped || settings::normalize_path(repo) == t;
  for (RepoGroup& g : groups) {
    if (target_grouped) {
      std::erase_if(g.repos, [&](const std::string& repo) { return settings::normalize_path(repo) == f; });
      continue;
    }
    for (std::string& repo : g.repos) {
      if (settings::normalize_path(repo) == f) {
        repo = to;
        break;
      }
    }
  }
}

}  // namespace

Status remove_profile(settings::Store& store, ProfileSync& sync, RepoLocks& locks, git::NetOps& net,
                      github::cache::GithubCache& github, const std::string& file) {
  // Must come before the edit, as it is the state that recheck_ai_ops compares against.
  profiles::AiOpSnapshot before = profiles::take_ai_op_snapshot(store, locks, net);
  std::optional<profiles::Profile> removed;
  Status answer = remove_listed(store, sync, github, file, removed);
  std::vector<profiles::Profile> gone;
  // The profile counts as gone only if the removal succeeded; `removed` is already filled in when
  // a later step fails.
  if (removed && answer) gone.push_back(std::move(*removed));
  profiles::recheck_ai_ops(store, locks, net, before, gone);
  return answer;
}

Status set_groups(ProfileSync& sync, settings::Store& store, std::vector<RepoGroup> groups) {
  auto repos = change_groups(
      store, sync,
      [&](settings::Settings& doc) -> Status {
        // Runs inside the change, so a refusal returns before anything is saved. It also adjusts
        // names and colours in `groups`, which is why the move into the document comes after it.
        if (auto st = check_groups(groups); !st) return st;
        doc.groups = std::move(groups);
        return {};
      },
      [](const auto& before, const auto& after, const auto& recorded) {
        std::vector<std::string> out = changed_repos(before, after);
        // Catches a recorded map that differs from the stored groups. If before and after both
        // give p for a repository but q was recorded, only this comparison reports it.
        for (std::string& key : changed_repos(recorded, after)) out.push_back(std::move(key));
        std::set<std::string> once(out.begin(), out.end());
        return std::vector<std::string>(once.begin(), once.end());
      });
  if (!repos) return std::unexpected(std::move(repos.error()));
  submit(sync, *repos);
  return {};
}

Status set_groups_checked(settings::Store& store, ProfileSync& sync, RepoLocks& locks, git::NetOps& net,
                          std::vector<RepoGroup> groups) {
  profiles::AiOpSnapshot before = profiles::take_ai_op_snapshot(store, locks, net);
  Status answer = check_new_profiles(store, groups);
  if (answer) answer = set_groups(sync, store, std::move(groups));
  profiles::recheck_ai_ops(store, locks, net, before);
  return answer;
}

Status relocate_settings(settings::Store& store, ProfileSync& sync, const std::string& from, const std::string& to) {
  auto repos = change_groups(
      store, sync,
      [&](settings::Settings& doc) -> Status {
        if (!paths::is_absolute_path(from) || !paths::is_absolute_path(to))
          return std::unexpected(refused(ErrorCode::pathNotAbsolute));
        // Equal paths change nothing and are not refused; the repositories of the assignments are
        // still queued for a check.
        if (from == to) return {};
        relocate_in_groups(doc.groups, from, to);
        move_key(doc.aliases, from, to);
        move_key(doc.aiOverrides, from, to);
        move_key(doc.baseBranches, from, to);
        return {};
      },
      [](const auto& before, const auto& after, const auto& recorded) {
        return all_keys({&before, &after, &recorded});
      });
  if (!repos) return std::unexpected(std::move(repos.error()));
  submit(sync, *repos);
  return {};
}

}  // namespace vorn::profile_sync
