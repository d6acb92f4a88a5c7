/*
 * Reads and writes group records and restores the rules their tree must keep. Groups lie in a flat
 * list and name their parent by id, so a walk up the tree looks up each parent again and stops
 * after a bounded number of steps, even in a cycle. Repair settles the parent links first, because
 * colours, profiles and the notion of a top-level group depend on them. The profile lookup then
 * climbs the same links to the top.
 */
#include "settings/groups.hpp"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "base/fields.hpp"
#include "base/json_null.hpp"
#include "base/logging.hpp"
#include "settings/json_read.hpp"
#include "settings/keys.hpp"

namespace vorn::settings {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The position is the enum value, used in both directions: "plaven-vacation" at index 3 is
// NamedGroupColor::plavenVacation. Keep both in the same order.
constexpr std::array<std::string_view, named_group_color_count> color_names{
    "secondary", "emphasised", "plaven-stack", "plaven-vacation", "plaven-billable"};

std::expected<std::optional<GroupColor>, std::string> read_color(const json& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // The bound keeps the cast from wrapping: 65536 is an error, not hue 0. A hue such as 400
    // passes here and is brought into range by repair_groups.
    if (n <= 0xFFFF) return GroupColor::of_hue(std::uint16_t(n));
  }
  if (auto name = enum_variant(v)) {
    for (std::size_t i = 0; i < color_names.size(); ++i)
      if (color_names[i] == *name) return GroupColor::of_name(NamedGroupColor(i));
  }
  return std::unexpected(std::string(group_color_error));
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json& v, const char* field) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected(fields::wrong_type(field, "a string or null"));
}

std::unexpected<std::string> type_error(const char* field, std::string_view expected) {
  return std::unexpected(fields::wrong_type(field, expected));
}

std::expected<std::vector<std::string>, std::string> read_texts(const json& v, const char* field) {
  auto error = [field] { return type_error(field, "an array of strings"); };
  if (!v.is_array()) return error();
  std::vector<std::string> out;
  for (const json& e : v) {
    // One element of another type fails the whole list; nothing is skipped.
    if (!e.is_string()) return error();
    out.push_back(e.get<std::string>());
  }
  return out;
}

// The first group in list order with the id.
const RepoGroup* find_group(const std::vector<RepoGroup>& groups, std::string_view id) {
  // The pointer leads into the list itself, so it shows later edits to that group and holds only
  // while the list is not resized.
  for (const RepoGroup& g : groups)
    if (g.id == id) return &g;
  return nullptr;
}

}  // namespace

std::string_view group_color_name(NamedGroupColor color) { return color_names[std::size_t(color)]; }

std::expected<RepoGroup, std::string> read_group(const json& v) {
  RepoGroup g;
  // The stored array form may leave out the last field, the profile.
  auto record = fields::Record::read(v, {"id", "name", {"color", false}, {"parent", false}, "repos", {"profile", false}},
                                     "struct RepoGroup", fields::Form::object_or_short_array);
  if (!record) return std::unexpected(std::move(record.error()));
  // Slots follow the field list above. Those for `id`, `name` and `repos` are required and used
  // without a null test; the other three may be null, which leaves the member empty just as a
  // stored null does.
  const json* found[6] = {};
  for (std::size_t i = 0; i < 6; ++i) found[i] = record->find(i);
  auto id = fields::as_string(*found[0], "id");
  if (!id) return std::unexpected(id.error());
  auto name = fields::as_string(*found[1], "name");
  if (!name) return std::unexpected(name.error());
  g.id = std::move(*id);
  g.name = std::move(*name);
  if (found[2]) {
    auto color = read_color(*found[2]);
    if (!color) return std::unexpected(color.error());
    g.color = *color;
  }
  if (found[3]) {
    auto parent = read_opt_text(*found[3], "parent");
    if (!parent) return std::unexpected(parent.error());
    g.parent = std::move(*parent);
  }
  auto repos = read_texts(*found[4], "repos");
  if (!repos) return std::unexpected(repos.error());
  g.repos = std::move(*repos);
  if (found[5]) {
    auto profile = read_opt_text(*found[5], "profile");
    if (!profile) return std::unexpected(profile.error());
    g.profile = std::move(*profile);
  }
  return g;
}

ordered_json write_group(const RepoGroup& g) {
  ordered_json o = ordered_json::object();
  o["id"] = g.id;
  o["name"] = g.name;
  // The three forms are those read_color accepts: null, a number for a hue, a string for a name.
  if (!g.color) o["color"] = nullptr;
  else if (g.color->is_hue) o["color"] = g.color->hue;
  else o["color"] = group_color_name(g.color->named);
  o["parent"] = or_null(g.parent);
  o["repos"] = g.repos;
  o["profile"] = or_null(g.profile);
  return o;
}

void clear_inherited_colors(std::vector<RepoGroup>& groups) {
  const std::size_t n = groups.size();
  for (RepoGroup& g : groups) {
    if (!g.parent || !g.color) continue;
    const RepoGroup* ancestor = find_group(groups, *g.parent);
    // Only the nearest coloured ancestor counts. Clearing in place does not disturb later walks:
    // if A, B under A and C under B all have hue 200, B is cleared first, then C passes B, meets A
    // and is cleared too.
    for (std::size_t step = 0; ancestor && step <= n; ++step) {
      if (ancestor->color) {
        if (*ancestor->color == *g.color) g.color.reset();
        break;
      }
      if (!ancestor->parent) break;
      ancestor = find_group(groups, *ancestor->parent);
    }
  }
}

void repair_groups(std::vector<RepoGroup>& groups) {
  const std::size_t n = groups.size();

  std::unordered_set<std::string> ids;
  for (const RepoGroup& g : groups) ids.insert(g.id);
  for (RepoGroup& g : groups) {
    if (g.parent && !ids.contains(*g.parent)) {
      g.parent.reset();
      logging::warn(logging::modules::settings, "group parent dropped");
    }
  }

  // Cycles: a walk that comes back to the group itself makes it top-level. Each
  // repair acts at once, so later walks see the cut.
  for (RepoGroup& g : groups) {
    std::optional<std::string> at = g.parent;
    // A cycle has at most n groups, so n steps are enough to come back to the start. With A under
    // B and B under A, the walk from A meets A at step 1 and cuts its link; B then stays under A.
    // A group that merely leads into a cycle runs out of steps and keeps its parent.
    for (std::size_t step = 0; at && step < n; ++step) {
      if (*at == g.id) {
        g.parent.reset();
        logging::warn(logging::modules::settings, "group parent dropped");
        break;
      }
      const RepoGroup* next = find_group(groups, *at);
      if (!next) break;
      at = next->parent;
    }
  }

  // Hues are reduced before colours are compared, so 400 becomes 40 and equals a parent's 40.
  for (RepoGroup& g : groups)
    if (g.color && g.color->is_hue) g.color->hue = std::uint16_t(g.color->hue % 360);

  for (RepoGroup& g : groups) {
    if (g.parent || g.color) continue;
    // Rebuilt for each group, so colours given earlier in this loop count as taken. If top-level
    // groups use only "secondary" and "plaven-stack", the next one gets "emphasised". Once all
    // five are taken, `pick` stays at secondary.
    std::array<bool, named_group_color_count> taken{};
    for (const RepoGroup& other : groups)
      if (!other.parent && other.color && !other.color->is_hue) taken[std::size_t(other.color->named)] = true;
    NamedGroupColor pick = NamedGroupColor::secondary;
    for (std::size_t i = 0; i < taken.size(); ++i)
      if (!taken[i]) {
        pick = NamedGroupColor(i);
        break;
      }
    g.color = GroupColor::of_name(pick);
    logging::warn(logging::modules::settings, "gave a group without a colour one");
  }

  // Runs after the colours are given out, since a subgroup may now match the one its parent has
  // just received.
  clear_inherited_colors(groups);

  std::unordered_set<std::string> seen;
  for (RepoGroup& g : groups) {
    std::size_t before = g.repos.size();
    // `seen` spans all groups, so the first listing in list order stays. "/a/b" and "/a/b/" are
    // the same repository here, and the kept entry retains its spelling.
    std::erase_if(g.repos, [&](const std::string& repo) { return !seen.insert(normalize_path(repo)).second; });
    if (g.repos.size() != before) logging::warn(logging::modules::settings, "dropped a repo listed twice");
  }

  for (RepoGroup& g : groups) {
    if (g.profile && !is_usable_profile_path(*g.profile)) {
      g.profile.reset();
      logging::warn(logging::modules::settings, "dropped an unusable group profile");
    }
    // Tested after the unusable case, so a subgroup with an unusable profile gives one warning,
    // not two.
    if (g.parent && g.profile) {
      g.profile.reset();
      logging::warn(logging::modules::settings, "dropped a subgroup profile");
    }
  }
}

std::map<std::string, std::string> group_profiles(const std::vector<RepoGroup>& groups,
                                                  const std::vector<std::string>& excluded) {
  const std::size_t n = groups.size();
  std::unordered_set<std::string> excluded_keys;
  for (const std::string& path : excluded) excluded_keys.insert(normalize_path(path));

  // The first group that lists a repository decides for it, even if it has no profile to give; a
  // later group cannot add one.
  std::unordered_map<std::string, std::optional<std::string>> met;
  std::map<std::string, std::string> result;
  for (const RepoGroup& g : groups) {
    std::optional<std::string> profile;
    const RepoGroup* at = find_group(groups, g.id);
    // A missing parent ends the walk with a null `at`, a cycle ends it at the step limit; either
    // way the group has no profile.
    for (std::size_t step = 0; at; ++step) {
      if (!at->parent) {
        profile = at->profile;
        break;
      }
      if (step >= n) break;
      at = find_group(groups, *at->parent);
    }
    for (const std::string& repo : g.repos) {
      std::string key = normalize_path(repo);
      auto [it, fresh] = met.try_emplace(key, profile);
      const std::optional<std::string>& decided = it->second;
      if (excluded_keys.contains(key) || !decided) continue;
      // Keyed by the text in the group: a second spelling of a repository gets its own entry, with
      // the profile decided at the first.
      result[repo] = *decided;
    }
  }
  return result;
}

}  // namespace vorn::settings
