#pragma once
// Commit plans as the user interface holds them: the change units with their ids and
// keys, the planned commits and the units no commit takes; and carrying a saved plan
// over to the current changes by the units' keys.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/compose/compose_commit.hpp"
#include "git/units/records.hpp"

namespace vorn::ai {

using git::compose_commit::PlannedCommit;

struct PlanUnit {
  std::string id;
  std::string path;
  std::optional<std::string> old_path;
  std::optional<std::uint32_t> hunk;
  std::uint32_t hunks = 1;
  std::string key;
  bool operator==(const PlanUnit&) const = default;
};

struct CommitPlan {
  std::string fingerprint;
  std::vector<PlanUnit> units;
  std::vector<PlannedCommit> commits;
  std::vector<std::string> left_out;
};
// {"fingerprint", "units", "commits", "leftOut"}
void to_json(nlohmann::ordered_json& json, const CommitPlan& plan);

namespace compose {
// The plan over the collection: every unit, the given commits, the units not taken.
CommitPlan assemble_plan(const git::units::CollectedUnits& set, std::vector<PlannedCommit> commits,
                         const std::vector<bool>& taken);
}  // namespace compose

// One planned commit of a saved plan, its units named by their keys.
struct KeyedCommit {
  std::string summary;
  std::string body;
  std::vector<std::string> keys;
};
struct RekeyRequest {
  std::vector<KeyedCommit> commits;
};
// Objects with their keys (others ignored) or arrays of the values in key order; a
// missing key, a wrong type or length throws std::invalid_argument.
void from_json(const nlohmann::json& value, KeyedCommit& commit);
void from_json(const nlohmann::json& value, RekeyRequest& request);

struct RekeyedPlan {
  CommitPlan plan;
  std::vector<std::uint32_t> stale;  // positions of the commits not carried over whole
};
// {"plan", "stale"}
void to_json(nlohmann::ordered_json& json, const RekeyedPlan& rekeyed);

inline constexpr std::size_t kMaxPlannedCommits = 20;

// The saved plan's commits matched to the collected units by key.
RekeyedPlan rekey(const git::units::CollectedUnits& set, const RekeyRequest& request);
// `emptyPlan` or `tooManyPlannedCommits` before git runs; then collects and re-keys.
Result<RekeyedPlan> rekey_plan(const std::filesystem::path& folder, const RekeyRequest& request);

}  // namespace vorn::ai
