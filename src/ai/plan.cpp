/*
 * Builds commit plans from a folder's units and converts plans and rekey requests to and from
 * JSON. A request's commits name units by key; rekey_plan() checks their number, collects the
 * current units and hands both to rekey(), which looks the keys up. The units found are marked in
 * a flag list that runs parallel to the collected units, and compose::assemble_plan() uses it to
 * list the rest as left out.
 */
#include "ai/plan.hpp"

#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "git/units/collect.hpp"

namespace vorn::ai {

namespace {

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t saturate(std::size_t value) {
  return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : std::uint32_t(value);
}

}  // namespace

// Keys come out in the order they are assigned here. A missing old path or hunk is written as
// null, not omitted, and empty lists stay [].
void to_json(nlohmann::ordered_json& json, const CommitPlan& plan) {
  nlohmann::ordered_json units = nlohmann::ordered_json::array();
  for (const auto& unit : plan.units) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["id"] = unit.id;
    item["path"] = unit.path;
    item["oldPath"] = unit.old_path ? nlohmann::ordered_json(*unit.old_path) : nullptr;
    item["hunk"] = unit.hunk ? nlohmann::ordered_json(*unit.hunk) : nullptr;
    item["hunks"] = unit.hunks;
    item["key"] = unit.key;
    units.push_back(std::move(item));
  }
  nlohmann::ordered_json commits = nlohmann::ordered_json::array();
  for (const auto& commit : plan.commits) commits.push_back(commit);
  json = nlohmann::ordered_json::object();
  json["fingerprint"] = plan.fingerprint;
  json["units"] = std::move(units);
  json["commits"] = std::move(commits);
  json["leftOut"] = plan.left_out;
}

void to_json(nlohmann::ordered_json& json, const RekeyedPlan& rekeyed) {
  json = nlohmann::ordered_json::object();
  json["plan"] = rekeyed.plan;
  json["stale"] = rekeyed.stale;
}

// `taken[k]` belongs to `set.units[k]`; a unit past the end of `taken` counts as not taken. Each
// `unit.file` must be a valid index into `set.files`.
CommitPlan compose::assemble_plan(const git::units::CollectedUnits& set, std::vector<PlannedCommit> commits,
                                  const std::vector<bool>& taken) {
  CommitPlan plan;
  for (std::size_t k = 0; k < set.units.size(); ++k) {
    const auto& unit = set.units[k];
    const auto& file = set.files[unit.file];
    // A file without hunks is given a count of 1, so the count is never 0.
    plan.units.push_back({unit.id, file.path, file.old_path,
                          unit.hunk ? std::optional<std::uint32_t>(saturate(*unit.hunk)) : std::nullopt,
                          saturate(std::max<std::size_t>(file.hunks.size(), 1)), unit.key});
    if (k >= taken.size() || !taken[k]) plan.left_out.push_back(unit.id);
  }
  plan.fingerprint = set.fingerprint;
  plan.commits = std::move(commits);
  return plan;
}

void from_json(const nlohmann::json& value, KeyedCommit& commit) {
  // The numbers below are positions in this name list, so both must change together.
  const auto record = fields::or_throw(fields::Record::read(value, {"summary", "body", "keys"}, "struct KeyedCommit"));
  commit.summary = fields::or_throw(record.string(0));
  commit.body = fields::or_throw(record.string(1));
  commit.keys = fields::or_throw(record.strings(2, "a sequence of strings"));
}

void from_json(const nlohmann::json& value, RekeyRequest& request) {
  const auto record = fields::or_throw(fields::Record::read(value, {"commits"}, "struct RekeyRequest"));
  const nlohmann::json& commits = record.at(0);
  // Iterating a JSON object would visit its values, so other shapes are rejected before the loop.
  if (!commits.is_array()) throw std::invalid_argument(fields::wrong_type("commits", "a sequence"));
  request.commits.clear();
  for (const auto& item : commits) request.commits.push_back(item.get<KeyedCommit>());
}

RekeyedPlan rekey(const git::units::CollectedUnits& set, const RekeyRequest& request) {
  // The views point into the keys held by `set`. If two units share a key, the later one is found.
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t k = 0; k < set.units.size(); ++k) index[set.units[k].key] = k;
  std::vector<bool> taken(set.units.size(), false);
  RekeyedPlan rekeyed;
  std::vector<PlannedCommit> commits;
  for (std::size_t position = 0; position < request.commits.size(); ++position) {
    const KeyedCommit& keyed = request.commits[position];
    PlannedCommit commit{keyed.summary, keyed.body, {}};
    bool stale = keyed.keys.empty();
    // Removing the key lets a unit join one commit at most: a second use of the key finds nothing
    // and makes that commit stale.
    const auto take = [&](std::size_t k) {
      index.erase(set.units[k].key);
      taken[k] = true;
    };
    for (const auto& key : keyed.keys) {
      if (auto it = index.find(key); it != index.end()) {
        const std::size_t k = it->second;
        take(k);
        commit.units.push_back(set.units[k].id);
        continue;
      }
      // A key not found whole may join two units: in "x+a+b" the plus signs are at 1 and 3, giving
      // "a" and "b", and the part before the first is ignored. Unless both are found and differ,
      // neither is taken.
      const std::size_t first = key.find('+');
      const std::size_t second = first == std::string::npos ? first : key.find('+', first + 1);
      if (second != std::string::npos && key.find('+', second + 1) == std::string::npos) {
        auto a = index.find(std::string_view(key).substr(first + 1, second - first - 1));
        auto b = index.find(std::string_view(key).substr(second + 1));
        if (a != index.end() && b != index.end() && a != b) {
          // The positions are copied out first because take() erases the entries `a` and `b` point
          // to. The swap puts ids in collected order, whichever way the key names them.
          std::size_t lo = a->second, hi = b->second;
          if (hi < lo) std::swap(lo, hi);
          take(lo);
          take(hi);
          commit.units.push_back(set.units[lo].id);
          commit.units.push_back(set.units[hi].id);
          continue;
        }
      }
      stale = true;
    }
    // A stale commit stays in the plan with the units it did find; only its position in the
    // request is reported.
    if (stale) rekeyed.stale.push_back(saturate(position));
    commits.push_back(std::move(commit));
  }
  rekeyed.plan = compose::assemble_plan(set, std::move(commits), taken);
  return rekeyed;
}

Result<RekeyedPlan> rekey_plan(const std::filesystem::path& folder, const RekeyRequest& request) {
  // Both limits are tested before collecting, so a refused request costs no read of the folder.
  if (request.commits.empty()) return std::unexpected(CommandError::refused(ErrorCode::emptyPlan));
  if (request.commits.size() > kMaxPlannedCommits)
    return std::unexpected(CommandError::refused(ErrorCode::tooManyPlannedCommits));
  auto set = git::units::collect(folder);
  if (!set) return std::unexpected(std::move(set.error()));
  return rekey(*set, request);
}

}  // namespace vorn::ai
