#pragma once
// Explanations written by the AI tool: the commit and branch tasks, the explanation
// records in the one JSON form the page and the cache share, the tidying of a reply,
// the branch range a branch is explained (and reviewed) over, and the bodies of
// `ai_explain`, `cached_explanation`, `ai_explain_branch` and
// `cached_branch_explanation`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/runner.hpp"
#include "ai/tools.hpp"
#include "base/error.hpp"
#include "base/locks.hpp"
#include "git/run/net_ops.hpp"

namespace vorn::settings {
class Store;
}

namespace vorn::ai {
class ExplainCache;
}

namespace vorn::ai::explain {

inline constexpr std::string_view SCHEMA =
    R"({"type":"object","properties":{"summary":{"type":"string","maxLength":600},"files":{"type":"array","items":{"type":"object","properties":{"path":{"type":"string"},"note":{"type":"string","maxLength":60}},"required":["path","note"],"additionalProperties":false}}},"required":["summary","files"],"additionalProperties":false})";

extern const AiTask COMMIT_TASK;
extern const AiTask BRANCH_TASK;

struct FileNote {
  std::string path;
  std::string note;
  bool operator==(const FileNote&) const = default;
};

struct CommitExplanation {
  std::string summary;
  std::vector<FileNote> files;
  bool operator==(const CommitExplanation&) const = default;
};

struct BranchRange {
  std::string mergeBase;
  std::string tip;
  bool operator==(const BranchRange&) const = default;
};

struct BranchExplanation {
  BranchRange range;
  CommitExplanation explanation;
  bool operator==(const BranchExplanation&) const = default;
};

// Each reads an object holding every key once (others ignored) or an array of the
// values in key order; anything else throws std::invalid_argument.
void from_json(const nlohmann::json& value, FileNote& note);
void from_json(const nlohmann::json& value, CommitExplanation& explanation);
void from_json(const nlohmann::json& value, BranchRange& range);
void from_json(const nlohmann::json& value, BranchExplanation& explanation);
void to_json(nlohmann::ordered_json& out, const FileNote& note);
void to_json(nlohmann::ordered_json& out, const CommitExplanation& explanation);
void to_json(nlohmann::ordered_json& out, const BranchRange& range);
void to_json(nlohmann::ordered_json& out, const BranchExplanation& explanation);

// The summary trimmed (`aiFailed` with the tool when nothing is left) and cut to 600
// characters; of the notes, those on a changed path, folded to single spaces, cut to
// 60 characters, not empty, and the first per path.
Result<CommitExplanation> tidy_reply(const CommitExplanation& reply, const std::vector<std::string>& paths,
                                     AiProvider tool);

// The body of `ai_explain`: the stored explanation, else the tool's, stored.
Result<CommitExplanation> ai_explain(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                                     ExplainCache& cache, std::string_view path, std::string_view sha);
// The body of `cached_explanation`: none when AI is off or not allowed, or nothing is stored.
Result<std::optional<CommitExplanation>> cached_explanation(settings::Store& store, RepoLocks& locks,
                                                            ExplainCache& cache, std::string_view path,
                                                            std::string_view sha);

// The body of `ai_explain_branch`; the AI job is held from before the range to the end.
Result<BranchExplanation> ai_explain_branch(settings::Store& store, RepoLocks& locks, git::NetOps& net, Bins& bins,
                                            ExplainCache& cache, std::string_view path, std::string_view branch,
                                            std::string_view base);
// The body of `cached_branch_explanation`.
Result<std::optional<BranchExplanation>> cached_branch_explanation(settings::Store& store, RepoLocks& locks,
                                                                   ExplainCache& cache, std::string_view path,
                                                                   std::string_view branch, std::string_view base);

}  // namespace vorn::ai::explain

namespace vorn::ai {

// The full id of a revision that passes the revision gate, an annotated tag peeled;
// `noSuchRef` when git cannot name such a commit.
Result<std::string> resolve_revision(const std::filesystem::path& repo, std::string_view revision);
// The branch's tip and its merge base with the base; `noMergeBase` for unrelated
// histories, `nothingToReview` when the base already holds the tip.
Result<explain::BranchRange> branch_range(const std::filesystem::path& repo, std::string_view branch,
                                          std::string_view base);

// The tool choice's "AI is not for this repository" failures, which the cached_*
// commands answer as nothing stored.
bool off_or_not_allowed(const CommandError& error);
// A–F turned to a–f.
std::string lower_hex(std::string_view id);
// A refusal among the codes (a "nothing there" answer for the cached_* commands).
bool refused_with(const CommandError& error, std::initializer_list<ErrorCode> codes);

}  // namespace vorn::ai
