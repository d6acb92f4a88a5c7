#pragma once
// Composing commits with the AI tool: the repository context that opens a prompt and
// its size limit, the data of every change unit the tool may see, the compose task,
// the reply read as a raw plan and checked into a `CommitPlan`, and `ai_compose`.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai/payload.hpp"
#include "ai/plan.hpp"
#include "ai/runner.hpp"
#include "base/error.hpp"
#include "git/units/records.hpp"
#include "git/store/repo.hpp"

namespace vorn::ai::compose {

inline constexpr std::size_t kHeaderLimit = 9054;
inline constexpr std::size_t kHeadLimit = 9027;  // when no subject line fits

// "Branch: <name or detached>\nRecent subjects:\n" and up to ten "- <subject>\n".
Result<std::string> repo_context(const std::filesystem::path& repo);
// The header (a context and "Changes:\n") cut to at most 9054 bytes: subject lines
// dropped from the end, then the head cut at a character boundary.
std::string fit_prompt(std::string header);

// The header, then each shown unit's header line and text, then the count of files
// the tool is not shown.
std::string build_payload(const git::units::CollectedUnits& set, std::string_view header);

extern const AiTask compose_task;

// What the tool answers: the planned commits, each with its summary, body and ids.
struct RawPlan {
  std::vector<PlannedCommit> commits;
};
// {"commits": [...]} or [[...]]; throws std::invalid_argument when it does not fit.
void from_json(const nlohmann::json& value, RawPlan& plan);

// The reply checked against the units the tool was shown; `aiFailed` with the tool.
Result<CommitPlan> plan_from_reply(const RawPlan& raw, const git::units::CollectedUnits& set, AiProvider tool);

// The command's body: tool choice, idle check in the repository `open` hands over
// then, units, payload, the AI job registered while the tool runs, the reply's plan.
Result<CommitPlan> ai_compose(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                              std::string_view path, const git::repo::OpenLater& open);

}  // namespace vorn::ai::compose
