#pragma once
// A plan made real: one planned commit's units put into the index alone, or the whole
// plan committed one planned commit after another. Both check the request before
// anything is touched and refuse a plan whose changes moved on (`staleDiff`).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/plan.hpp"
#include "base/error.hpp"
#include "git/compose/compose_commit.hpp"
#include "git/status/status.hpp"
#include "profiles/profiles.hpp"

struct git_repository;

namespace vorn::ai {

struct StagePlannedRequest {
  std::string fingerprint;
  std::vector<std::string> units;
};
void from_json(const nlohmann::json& value, StagePlannedRequest& request);

// Stages exactly the units over HEAD and answers the status read after it.
Result<git::RepoStatus> stage_plan_commit(const std::filesystem::path& folder, git_repository& repo,
                                          const StagePlannedRequest& request);

struct PlanProfile {
  std::string file;
  std::uint32_t commit = 0;
};
struct CommitPlanRequest {
  std::string fingerprint;
  std::vector<PlannedCommit> commits;
  std::optional<PlanProfile> profile;
};
void from_json(const nlohmann::json& value, CommitPlanRequest& request);

// The planned commit's message: the trimmed summary, and the trimmed body after a
// blank line when there is one.
std::string plan_message(const PlannedCommit& commit);

// The request's profile among the loaded ones (profiles::load_if_enabled), with the
// planned commit it is for: none without one, `profileFileMissing` or
// `noSuchPlannedCommit`. Checked before the repository is locked or opened.
Result<std::optional<git::compose_commit::ProfileChoice>> plan_profile(const std::vector<profiles::Profile>& listed,
                                                                       const CommitPlanRequest& request);

// Checks the rest of the request, then writes the planned commits under the commit job,
// with the profile plan_profile() chose.
Result<git::compose_commit::PlanOutcome> commit_plan(const std::filesystem::path& folder,
                                                     const git::NetRegistration& job, git_repository& repo,
                                                     const CommitPlanRequest& request,
                                                     const std::optional<git::compose_commit::ProfileChoice>& choice);

}  // namespace vorn::ai
