/*
 * Turns a commit plan sent as JSON into index contents or commits. Two functions take a decoded
 * request: stage_plan_commit() puts one planned commit's units into the index, commit_plan() hands
 * the whole plan to commit_planned(). Both first refuse a repository that is not idle, empty
 * commits and repeated unit ids, then collect the units afresh and compare fingerprints before
 * they go on to the index or the commits. plan_profile() runs ahead of commit_plan(), which takes
 * its choice as an argument.
 */
#include "ai/plan_commit.hpp"

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "git/ops/message.hpp"
#include "git/ops/ops.hpp"
#include "git/units/collect.hpp"
#include "profiles/profiles.hpp"

namespace vorn::ai {

namespace cc = git::compose_commit;

void from_json(const nlohmann::json& value, StagePlannedRequest& request) {
  const auto record = fields::or_throw(fields::Record::read(value, {"fingerprint", "units"}, "struct StagePlannedRequest"));
  request.fingerprint = fields::or_throw(record.string(0));
  request.units = fields::or_throw(record.strings(1, "a sequence of strings"));
}

// Throws on a wrong shape; `profile` is the one field that may be absent. The commits and the
// profile are cleared first, so decoding into a used request keeps nothing of its earlier value.
void from_json(const nlohmann::json& value, CommitPlanRequest& request) {
  const auto record = fields::or_throw(
      fields::Record::read(value, {"fingerprint", "commits", {"profile", false}}, "struct CommitPlanRequest"));
  request.fingerprint = fields::or_throw(record.string(0));
  const nlohmann::json& commits = record.at(1);
  if (!commits.is_array()) throw std::invalid_argument(fields::wrong_type("commits", "a sequence"));
  request.commits.clear();
  for (const auto& item : commits) request.commits.push_back(item.get<PlannedCommit>());
  request.profile.reset();
  if (const nlohmann::json& profile = record.at(2); !profile.is_null()) {
    const auto inner = fields::or_throw(fields::Record::read(profile, {"file", "commit"}, "struct PlanProfile"));
    const nlohmann::json& commit = inner.at(1);
    // -1, 1.5 and 4294967296 are all refused here; whether the plan has a commit at that position
    // is for plan_profile() to decide.
    if (!commit.is_number_unsigned() || commit.get<std::uint64_t>() > UINT32_MAX)
      throw std::invalid_argument(fields::wrong_type("commit", "u32"));
    request.profile = PlanProfile{fields::or_throw(inner.string(0)), commit.get<std::uint32_t>()};
  }
}

namespace {

Status refuse(ErrorCode code) { return std::unexpected(CommandError::refused(code)); }

// The first id listed twice refuses the request.
Status check_once(const std::vector<std::string>& ids, std::unordered_set<std::string_view>& seen) {
  // The set holds views into `ids`, so the strings must outlive it. Passing the same set for
  // several lists also finds an id shared between them.
  for (const std::string& id : ids)
    if (!seen.insert(id).second) return refuse(ErrorCode::changePlannedTwice);
  return {};
}

// The current units, when they are the ones the plan was made from.
Result<git::units::CollectedUnits> current_units(const std::filesystem::path& folder, std::string_view fingerprint) {
  auto set = git::units::collect(folder);
  if (!set) return std::unexpected(std::move(set.error()));
  // With another fingerprint the unit ids may no longer name the same changes, so the plan is
  // given up rather than matched anew.
  if (set->fingerprint != fingerprint) return std::unexpected(CommandError(ErrorKind::staleDiff));
  return set;
}

}  // namespace

Result<git::RepoStatus> stage_plan_commit(const std::filesystem::path& folder, git_repository& repo,
                                          const StagePlannedRequest& request) {
  if (auto idle = git::ops::require_idle(&repo); !idle) return std::unexpected(std::move(idle.error()));
  if (request.units.empty()) return std::unexpected(CommandError::refused(ErrorCode::emptyPlannedCommit));
  std::unordered_set<std::string_view> seen;
  if (auto once = check_once(request.units, seen); !once) return std::unexpected(std::move(once.error()));
  auto set = current_units(folder, request.fingerprint);
  if (!set) return std::unexpected(std::move(set.error()));
  // resolve_units() takes a list of commits, so the ids travel as a single commit without summary
  // or body, and front() further down is its selection.
  auto selection = cc::resolve_units(*set, {PlannedCommit{{}, {}, request.units}});
  if (!selection) return std::unexpected(std::move(selection.error()));
  if (auto staged = cc::stage_units(folder, repo, *set, *selection); !staged)
    return std::unexpected(std::move(staged.error()));
  // This has to pass before the reset below, which drops what the index held; the selected units
  // are then applied to the reset index.
  if (auto kept = cc::check_unstage(folder); !kept) return std::unexpected(std::move(kept.error()));
  if (auto reset = cc::reset_index(folder); !reset) return std::unexpected(std::move(reset.error()));
  cc::AppliedHunks applied = cc::fresh_applied(*set);
  if (auto put = cc::apply_units(folder, *set, selection->front(), applied); !put) {
    // The units may be partly in the index now, so it is reset once more. If that fails too it is
    // logged, and the caller still gets the error of the apply, which is the cause.
    if (auto again = cc::reset_index(folder); !again)
      logging::warn(logging::modules::git_compose_commit, "stage plan reset failed",
                    {logging::LogField::kind(again.error())});
    return std::unexpected(std::move(put.error()));
  }
  return git::status::read_status(folder);
}

std::string plan_message(const PlannedCommit& commit) {
  std::string message(text::trim(commit.summary));
  const std::string_view body = text::trim(commit.body);
  if (!body.empty()) message.append("\n\n").append(body);
  return message;
}

Result<std::optional<cc::ProfileChoice>> plan_profile(const std::vector<profiles::Profile>& listed,
                                                       const CommitPlanRequest& request) {
  if (!request.profile) return std::nullopt;
  auto file = profiles::commit_profile_file(listed, request.profile->file);
  if (!file) return std::unexpected(std::move(file.error()));
  // The position counts from 0: with three planned commits 2 is accepted and 3 refused. A request
  // that names a profile but plans no commits ends here too.
  if (request.profile->commit >= request.commits.size())
    return std::unexpected(CommandError::refused(ErrorCode::noSuchPlannedCommit));
  return cc::ProfileChoice{**file, request.profile->commit};
}

Result<cc::PlanOutcome> commit_plan(const std::filesystem::path& folder, const git::NetRegistration& job,
                                    git_repository& repo, const CommitPlanRequest& request,
                                    const std::optional<cc::ProfileChoice>& choice) {
  if (auto idle = git::ops::require_idle(&repo); !idle) return std::unexpected(std::move(idle.error()));
  if (request.commits.empty()) return std::unexpected(CommandError::refused(ErrorCode::emptyPlan));
  // One set serves the whole plan, so a unit may appear in just one commit: {a, b} and {b, c} are
  // refused at the second b.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> messages;
  for (const PlannedCommit& commit : request.commits) {
    if (commit.units.empty()) return std::unexpected(CommandError::refused(ErrorCode::emptyPlannedCommit));
    if (auto once = check_once(commit.units, seen); !once) return std::unexpected(std::move(once.error()));
    if (text::trim(commit.summary).find_first_of("\r\n") != std::string_view::npos)
      return std::unexpected(CommandError::refused(ErrorCode::multilineSummary));
    std::string message = plan_message(commit);
    if (auto fits = git::message::check(message); !fits) return std::unexpected(std::move(fits.error()));
    // Kept in step with the request: messages[i] belongs to commits[i].
    messages.push_back(std::move(message));
  }
  auto set = current_units(folder, request.fingerprint);
  if (!set) return std::unexpected(std::move(set.error()));
  if (auto kept = cc::check_unstage(folder); !kept) return std::unexpected(std::move(kept.error()));
  return cc::commit_planned(folder, job, repo, *set, request.commits, messages, choice);
}

}  // namespace vorn::ai
