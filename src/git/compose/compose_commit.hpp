#pragma once
// Planned commits made real: a plan's unit ids resolved against the current change
// units, whole files written as objects and checked against what the plan saw, each
// planned commit put into the index (whole files through update-index, hunks as a
// patch applied to the index only) and committed, one after another. The work tree
// is never written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "git/run/net_ops.hpp"
#include "git/units/records.hpp"

struct git_repository;

namespace vorn::git::compose_commit {

// One commit of a plan, as the user interface sends it and gets it back.
struct PlannedCommit {
  std::string summary;
  std::string body;
  std::vector<std::string> units;  // unit ids
  bool operator==(const PlannedCommit&) const = default;
};
// An object with "summary", "body" and "units" (others ignored) or an array of the
// three; a missing key or a wrong type throws std::invalid_argument.
void from_json(const nlohmann::json& value, PlannedCommit& commit);
void to_json(nlohmann::ordered_json& json, const PlannedCommit& commit);

struct ResolvedCommit {
  std::vector<std::size_t> files;                            // whole-file units' files, in plan order
  std::map<std::size_t, std::vector<std::uint32_t>> hunks;   // file → hunk indices, in plan order
  std::string index_info;                                    // update-index records, from stage_units
};

// `noSuchChange` for an id no unit has.
Result<std::vector<ResolvedCommit>> resolve_units(const units::CollectedUnits& set,
                                                  const std::vector<PlannedCommit>& commits);

// Writes the whole files' objects, checks them against the ids the diff recorded and
// fills each commit's index_info. Changes neither the index nor the work tree.
Status stage_units(const std::filesystem::path& folder, git_repository& repo, const units::CollectedUnits& set,
                   std::vector<ResolvedCommit>& commits);

// Per file of the set, the hunk indices earlier planned commits put into the index.
using AppliedHunks = std::vector<std::vector<std::uint32_t>>;
AppliedHunks fresh_applied(const units::CollectedUnits& set);

// git reset -q: the index back to HEAD.
Status reset_index(const std::filesystem::path& folder);

// `localChanges` when resetting the index would lose content that only the index
// holds: a path staged and changed again whose staged change is not in the work tree.
Status check_unstage(const std::filesystem::path& folder);

// The patch of the commit's hunks, each "@@" line renumbered for the index as the
// applied hunks left it.
Result<std::string> hunk_patch(const units::CollectedUnits& set, const ResolvedCommit& commit,
                               const AppliedHunks& applied);

// The index gains the commit's whole files and hunks; `applied` its hunks.
Status apply_units(const std::filesystem::path& folder, const units::CollectedUnits& set, const ResolvedCommit& commit,
                   AppliedHunks& applied);

struct PlanFailure {
  std::uint32_t at = 0;
  VornErrorKind kind;
  std::optional<std::string> detail;  // the hook's output for hookFailed
};
struct PlanOutcome {
  std::vector<std::string> shas;
  std::optional<PlanFailure> failure;
};
// {"shas", "failure": null or {"at", "kind", "detail"}}
void to_json(nlohmann::ordered_json& json, const PlanOutcome& outcome);

// The identity profile file one planned commit is written with.
struct ProfileChoice {
  std::string file;
  std::size_t commit = 0;
};

// Resolves, prepares and resets, then applies and commits each planned commit that
// has a message. An error before the first commit is the answer; a later failure
// resets the index and is reported with the commits made.
Result<PlanOutcome> commit_planned(const std::filesystem::path& folder, const NetRegistration& registration,
                                   git_repository& repo, const units::CollectedUnits& set,
                                   const std::vector<PlannedCommit>& commits, const std::vector<std::string>& messages,
                                   const std::optional<ProfileChoice>& profile);

}  // namespace vorn::git::compose_commit
